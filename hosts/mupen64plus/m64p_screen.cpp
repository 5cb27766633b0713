// The mupen64plus face's part in the screen: sizes from the core's configuration and its
// resizes, the rendering callback and ReadScreen2 across threads.
#include "hosts/mupen64plus/m64p_screen.h"

#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include "hosts/mupen64plus/m64p_settings.h"
#include "log/log.h"
#include "platform/rgl_vidext.h"
#include "plugin/screen.h"

// The size used when the core's Video-General section has none, or a size no window
// can have.
#define M64P_DEFAULT_WIDTH 640
#define M64P_DEFAULT_HEIGHT 480
// How long a ReadScreen2 from another thread waits for the next vertical interrupt.
#define M64P_READ_WAIT_MS 2000

static m64pConfig_t m64pConfig;
static int m64pConfigSet;
static int m64pResizedWidth, m64pResizedHeight;
static int m64pResizePending;
static void (*m64pRenderingCallback)(int);

// ---------------------------------------------------------------- read-back across threads

// A ReadScreen2 from a thread that holds no context: the drawing thread serves it at the
// next vertical interrupt.
struct m64pReadRequest_t {
  int pending;
  int served;
  int result;
  void* dest;
  int width, height;
};
static m64pReadRequest_t m64pRequest;
static pthread_mutex_t m64pRequestLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t m64pRequestDone = PTHREAD_COND_INITIALIZER;

// At each of the core's vertical interrupts, on the drawing thread, with the picture in
// the back buffer: a waiting ReadScreen2 is served, then the core draws its on-screen text
// and takes its screenshots in its callback.
static void m64pShowing(int redrawn) {
  pthread_mutex_lock(&m64pRequestLock);
  if (m64pRequest.pending) {
    m64pRequest.result =
        rglScreenRead((uint8_t*)m64pRequest.dest, &m64pRequest.width, &m64pRequest.height);
    m64pRequest.pending = 0;
    m64pRequest.served = 1;
    pthread_cond_broadcast(&m64pRequestDone);
  }
  pthread_mutex_unlock(&m64pRequestLock);
  if (m64pRenderingCallback) m64pRenderingCallback(redrawn);
}

int m64pReadScreen(void* dest, int* width, int* height) {
  if (rglVidextOnContextThread()) {
    if (rglScreenRead((uint8_t*)dest, width, height) == 0) return 0;
    brLog(BR_LOG_WARNING, "brindor: ReadScreen2: no picture to read\n");
    *width = *height = 0;
    return -1;
  }
  // The size is that of the picture the open settled on, shown or about to be.
  if (!dest) return rglScreenRead(nullptr, width, height);

  pthread_mutex_lock(&m64pRequestLock);
  m64pRequest.pending = 1;
  m64pRequest.served = 0;
  m64pRequest.dest = dest;
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += M64P_READ_WAIT_MS / 1000;
  deadline.tv_nsec += (long)(M64P_READ_WAIT_MS % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec++;
    deadline.tv_nsec -= 1000000000L;
  }
  int timedOut = 0;
  while (!m64pRequest.served && !timedOut)
    timedOut = pthread_cond_timedwait(&m64pRequestDone, &m64pRequestLock, &deadline) == ETIMEDOUT;
  int served = m64pRequest.served;
  // Withdrawn under the lock, so the drawing thread cannot write into `dest` afterwards.
  m64pRequest.pending = 0;
  m64pRequest.served = 0;
  int result = m64pRequest.result;
  *width = m64pRequest.width;
  *height = m64pRequest.height;
  pthread_mutex_unlock(&m64pRequestLock);
  if (served && result == 0) return 0;
  brLog(BR_LOG_WARNING,
        served ? "brindor: ReadScreen2: no picture to read\n"
               : "brindor: ReadScreen2: no vertical interrupt came within %d ms; nothing read\n",
        M64P_READ_WAIT_MS);
  *width = *height = 0;
  return -1;
}

// ---------------------------------------------------------------- sizes

static int m64pGetInt(m64p_handle section, const char* name, m64p_type type, int fallback) {
  int value = fallback;
  if (m64pConfig.GetParameter(section, name, type, &value, sizeof value) != M64ERR_SUCCESS)
    return fallback;
  return value;
}

static int m64pSizeOk(int v) { return v > 0 && v <= RGL_VIDEXT_MAX_SIZE; }

m64pGeneral_t m64pReadGeneral() {
  m64pGeneral_t g = {M64P_DEFAULT_WIDTH, M64P_DEFAULT_HEIGHT, 0};
  m64p_handle section = nullptr;
  if (!m64pConfigSet || m64pConfig.OpenSection("Video-General", &section) != M64ERR_SUCCESS)
    return g;
  int w = m64pGetInt(section, "ScreenWidth", M64TYPE_INT, g.width);
  int h = m64pGetInt(section, "ScreenHeight", M64TYPE_INT, g.height);
  if (m64pSizeOk(w) && m64pSizeOk(h)) {
    g.width = w;
    g.height = h;
  } else {
    brLog(BR_LOG_WARNING, "brindor: Video-General gives a screen of %d x %d; using %d x %d\n", w, h,
          g.width, g.height);
  }
  g.fullscreen = m64pGetInt(section, "Fullscreen", M64TYPE_BOOL, 0) != 0;
  return g;
}

// In this face the settings start from the core's configuration instead of the plugin's
// own: the sizes from Video-General, then Video-Brindor's (where not 0), then the size the
// window was resized to; the other keys from Video-Brindor.
static int m64pHostSizes(rglScreenHostSizes_t* sizes) {
  m64pGeneral_t g = m64pReadGeneral();
  sizes->width = g.width;
  sizes->height = g.height;
  sizes->fsWidth = g.width;
  sizes->fsHeight = g.height;
  m64pSettingsApply(&sizes->width, &sizes->height, &sizes->fsWidth, &sizes->fsHeight);
  if (m64pResizedWidth) {
    sizes->width = m64pResizedWidth;
    sizes->height = m64pResizedHeight;
  }
  return 1;
}

std::string m64pSizesSummary() {
  m64pGeneral_t g = m64pReadGeneral();
  std::string text = "Video-General " + std::to_string(g.width) + " x " + std::to_string(g.height) +
                     (g.fullscreen ? " fullscreen" : " windowed");
  if (m64pResizedWidth)
    text += ", the window resized to " + std::to_string(m64pResizedWidth) + " x " +
            std::to_string(m64pResizedHeight);
  return text;
}

void m64pResized(int width, int height) {
  if (!m64pSizeOk(width) || !m64pSizeOk(height)) {
    brLog(BR_LOG_WARNING, "brindor: ResizeVideoOutput: %d x %d is no window size; ignored\n", width,
          height);
    return;
  }
  m64pResizedWidth = width;
  m64pResizedHeight = height;
  __atomic_store_n(&m64pResizePending, 1, __ATOMIC_RELEASE);
}

int m64pTakeResize() { return __atomic_exchange_n(&m64pResizePending, 0, __ATOMIC_ACQ_REL); }

// ---------------------------------------------------------------- start and stop

void m64pScreenStart(const m64pConfig_t* config) {
  if (config) {
    m64pConfig = *config;
    m64pConfigSet = 1;
    rglScreenSetShowing(m64pShowing);
    rglScreenHostSizes = m64pHostSizes;
  } else {
    memset(&m64pConfig, 0, sizeof m64pConfig);
    m64pConfigSet = 0;
    rglScreenSetShowing(nullptr);
    rglScreenHostSizes = nullptr;
    m64pRenderingCallback = nullptr;
    m64pResizedWidth = m64pResizedHeight = 0;
    m64pResizePending = 0;
  }
}

void m64pSetRenderingCallback(void (*callback)(int)) { m64pRenderingCallback = callback; }
