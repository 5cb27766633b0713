/*
 * Records the calls made to a graphics plugin, with the RDRAM, DMEM and registers they find, as a
 * binary file of typed events, and reads such files back with checks on each event. The writer
 * keeps a shadow of RDRAM, so captureCall stores only pages that changed, while captureCallDone
 * updates the shadow without writing. Bytes pass through one buffer, and commit marks the length
 * up to which the file is whole. A reader starts with captureBegin for memory or captureBeginFile
 * for a stream, then calls captureNext for as long as it returns CAPTURE_NEXT_EVENT.
 */
#include "plugin/capture.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "log/log.h"
#include "rdp/rdp.h"

// The register fields of the host's record, in the plugin interface's order.
static uint32_t* GFX_INFO::*const registerFields[CAPTURE_REGISTERS] = {
    &GFX_INFO::MI_INTR_REG,     &GFX_INFO::DPC_START_REG,         &GFX_INFO::DPC_END_REG,
    &GFX_INFO::DPC_CURRENT_REG, &GFX_INFO::DPC_STATUS_REG,        &GFX_INFO::DPC_CLOCK_REG,
    &GFX_INFO::DPC_BUFBUSY_REG, &GFX_INFO::DPC_PIPEBUSY_REG,      &GFX_INFO::DPC_TMEM_REG,
    &GFX_INFO::VI_STATUS_REG,   &GFX_INFO::VI_ORIGIN_REG,         &GFX_INFO::VI_WIDTH_REG,
    &GFX_INFO::VI_INTR_REG,     &GFX_INFO::VI_V_CURRENT_LINE_REG, &GFX_INFO::VI_TIMING_REG,
    &GFX_INFO::VI_V_SYNC_REG,   &GFX_INFO::VI_H_SYNC_REG,         &GFX_INFO::VI_LEAP_REG,
    &GFX_INFO::VI_H_START_REG,  &GFX_INFO::VI_V_START_REG,        &GFX_INFO::VI_V_BURST_REG,
    &GFX_INFO::VI_X_SCALE_REG,  &GFX_INFO::VI_Y_SCALE_REG,
};

void captureRegisterPointers(const GFX_INFO& info, uint32_t* regs[CAPTURE_REGISTERS]) {
  // A register the host left null stays null here, so callers test an entry before they read
  // through it.
  for (int i = 0; i < CAPTURE_REGISTERS; i++) regs[i] = info.*registerFields[i];
}

// Points the record at the caller's array rather than copying it, so `values` must live as long as
// `info` is used.
void captureBindRegisters(GFX_INFO& info, uint32_t values[CAPTURE_REGISTERS]) {
  for (int i = 0; i < CAPTURE_REGISTERS; i++) info.*registerFields[i] = &values[i];
}

// ---------------------------------------------------------------- writing

// Bytes gathered before they are handed to the file: a call's registers and head in one
// write, pages in runs of 16.
#define CAPTURE_BUFFER_BYTES (64 * 1024)
// BRINDOR_CAPTURE's FILE-1, FILE-2, ... are tried this far.
#define CAPTURE_MAX_SUFFIX 9999

// Stores the low byte first whatever the machine's own order: 0x12345678 becomes 78 56 34 12.
// get32 is the inverse.
static void put32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

// The first failed write: said once with its reason; the file is cut back to the last
// complete call and closed, so that nothing is ever written after the failure.
static void writeFailed(captureWriter_t& w, int error) {
  w.failed = 1;
  w.buffered = 0;
  // The cut needs the descriptor, so it comes before close, and errno is kept at once because
  // later calls may change it. If not even the header got out, complete is still 0 and the file is
  // cut to nothing.
  int cut = ftruncate(w.fd, (off_t)w.complete) ? errno : 0;
  close(w.fd);
  // The writing loops and captureCall test this flag, so from here on they do nothing. The shadow
  // and buffer stay allocated until captureClose.
  w.open = 0;
  if (cut)
    brLog(BR_LOG_ERROR,
          "brindor: capture: cannot write %s: %s; recording stopped, and the file could not "
          "be cut back to its last complete call (%s)\n",
          w.path, strerror(error), strerror(cut));
  else
    brLog(BR_LOG_ERROR,
          "brindor: capture: cannot write %s: %s; recording stopped, the capture ends after "
          "its last complete call (%llu bytes)\n",
          w.path, strerror(error), (unsigned long long)w.complete);
}

static void flushBuffer(captureWriter_t& w) {
  size_t done = 0;
  while (w.open && done < w.buffered) {
    // write may take only part of the buffer, so the loop goes on from `done`; an interrupted call
    // is simply repeated.
    ssize_t n = write(w.fd, w.buffer + done, w.buffered - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing without an error would take nothing again.
    if (n <= 0) return writeFailed(w, n < 0 ? errno : ENOSPC);
    done += (size_t)n;
    w.written += (uint64_t)n;
  }
  w.buffered = 0;
}

// Copies into the buffer and flushes only when it is full and more is to come, so the last bytes
// stay there until commit. Data larger than the buffer goes through in several rounds.
static void writeBytes(captureWriter_t& w, const void* data, size_t n) {
  const uint8_t* p = (const uint8_t*)data;
  while (w.open && n) {
    if (w.buffered == CAPTURE_BUFFER_BYTES) flushBuffer(w);
    // The flush may just have failed and closed the file; the rest of the data is then dropped.
    if (!w.open) return;
    size_t take = CAPTURE_BUFFER_BYTES - w.buffered;
    if (take > n) take = n;
    memcpy(w.buffer + w.buffered, p, take);
    w.buffered += take;
    p += take;
    n -= take;
  }
}

// What is written so far is whole: a later failure cuts the file back to here.
static void commit(captureWriter_t& w) {
  flushBuffer(w);
  // `written` counts only bytes that write accepted, and a failed flush has cleared `open`, so
  // `complete` moves only when everything buffered has reached the file.
  if (w.open) w.complete = w.written;
}

// The length stands before the payload, so the caller must know it in advance and then write
// exactly that many bytes.
static void writeHead(captureWriter_t& w, int type, uint32_t length) {
  uint8_t head[CAPTURE_EVENT_HEAD_BYTES];
  put32(head, (uint32_t)type);
  put32(head + 4, length);
  writeBytes(w, head, sizeof head);
}

static void releaseWriter(captureWriter_t& w) {
  free(w.shadow);
  free(w.buffer);
  // Nulling both pointers makes a second release harmless, as when captureClose follows a failed
  // open.
  w.shadow = w.buffer = nullptr;
}

// Opens the file with `flags` and writes the header.
static int openWith(captureWriter_t& w, const char* path, int flags) {
  // Wipes the whole state, so `w` must not hold an open file or buffers at this point.
  memset(&w, 0, sizeof w);
  snprintf(w.path, sizeof w.path, "%s", path);
  // The shadow starts as zeros, so a page that is all zero at the first call is not recorded; a
  // replay has to start from zeroed RDRAM.
  w.shadow = (uint8_t*)calloc(CAPTURE_RDRAM_BYTES, 1);
  w.buffer = (uint8_t*)malloc(CAPTURE_BUFFER_BYTES);
  if (!w.shadow || !w.buffer) {
    brLog(BR_LOG_ERROR, "brindor: capture: no memory for recording into %s\n", path);
    releaseWriter(w);
    errno = ENOMEM;
    return -1;
  }
  w.fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
  if (w.fd < 0) {
    // free and logging may change errno, and captureOpenNew decides by it whether to try another
    // name.
    int error = errno;
    releaseWriter(w);
    errno = error;
    return -1;
  }
  w.open = 1;
  uint8_t header[CAPTURE_HEADER_BYTES] = {0};
  memcpy(header, CAPTURE_MAGIC, CAPTURE_MAGIC_BYTES);
  // The header bytes after the version stay zero; checkHeader refuses a file whose flags there are
  // set.
  put32(header + 8, CAPTURE_VERSION);
  writeBytes(w, header, sizeof header);
  // Once the header is committed, a failure during the first call leaves a valid capture without
  // events.
  commit(w);
  return 0;
}

// Replaces an existing file. A result of 0 means the file was opened; if writing the header fails,
// writeFailed reports it and leaves `open` at 0.
int captureOpen(captureWriter_t& w, const char* path) {
  if (openWith(w, path, O_TRUNC) == 0) return 0;
  brLog(BR_LOG_ERROR, "brindor: capture: cannot write %s: %s\n", path, strerror(errno));
  return -1;
}

int captureOpenNew(captureWriter_t& w, const char* path) {
  std::string name = path;
  // Suffix 0 is the plain name: with "cap" and "cap-1" taken, the third try creates "cap-2".
  for (int suffix = 0; suffix <= CAPTURE_MAX_SUFFIX; suffix++) {
    if (suffix) name = std::string(path) + "-" + std::to_string(suffix);
    // O_EXCL: a file that appears meanwhile is not written over either.
    if (openWith(w, name.c_str(), O_EXCL) == 0) {
      if (suffix)
        brLog(BR_LOG_WARNING, "brindor: capture: %s exists; recording into %s\n", path,
              name.c_str());
      return 0;
    }
    // Only a name already taken is worth another try; a missing directory or lack of memory would
    // fail the same way for each suffix.
    if (errno != EEXIST) {
      brLog(BR_LOG_ERROR, "brindor: capture: cannot write %s: %s\n", name.c_str(), strerror(errno));
      return -1;
    }
  }
  brLog(BR_LOG_ERROR, "brindor: capture: %s and %s-1 to %s-%d exist; nothing recorded\n", path,
        path, path, CAPTURE_MAX_SUFFIX);
  return -1;
}

void captureClose(captureWriter_t& w) {
  if (w.open) {
    commit(w);
    // commit itself may fail and close the descriptor, hence the second test before closing it.
    if (w.open) close(w.fd);
  }
  w.open = 0;
  releaseWriter(w);
}
// The pages that differ from the shadow, written as one event and copied into it.
static void writePages(captureWriter_t& w, const uint8_t* rdram) {
  // Two passes are needed because the event's length precedes its pages. RDRAM must not change
  // between them, or the count and the pages written would disagree.
  uint32_t changed = 0;
  for (uint32_t p = 0; p < CAPTURE_RDRAM_PAGES; p++)
    if (memcmp(rdram + p * CAPTURE_PAGE_BYTES, w.shadow + p * CAPTURE_PAGE_BYTES,
               CAPTURE_PAGE_BYTES))
      changed++;
  if (!changed) return;
  // Each entry is a 4-byte page number followed by the page, so three changed pages give 3 * (4 +
  // CAPTURE_PAGE_BYTES).
  writeHead(w, CAPTURE_EV_RDRAM_PAGES, changed * (4 + CAPTURE_PAGE_BYTES));
  for (uint32_t p = 0; p < CAPTURE_RDRAM_PAGES; p++) {
    const uint8_t* page = rdram + p * CAPTURE_PAGE_BYTES;
    uint8_t* shadow = w.shadow + p * CAPTURE_PAGE_BYTES;
    if (!memcmp(page, shadow, CAPTURE_PAGE_BYTES)) continue;
    uint8_t number[4];
    put32(number, p);
    writeBytes(w, number, 4);
    writeBytes(w, page, CAPTURE_PAGE_BYTES);
    memcpy(shadow, page, CAPTURE_PAGE_BYTES);
  }
}

// Writes the state first and the call event last, so a replay has memory and registers in place
// when it reaches the call. The single commit at the end makes the group whole or absent: a
// failure midway cuts all of its events.
void captureCall(captureWriter_t& w, const GFX_INFO& info, int call, uint32_t arg0, uint32_t arg1) {
  if (!w.open) return;
  if (call == CAPTURE_CALL_INITIATE_GFX && info.HEADER) {
    writeHead(w, CAPTURE_EV_ROM_HEADER, CAPTURE_ROM_HEADER_BYTES);
    writeBytes(w, info.HEADER, CAPTURE_ROM_HEADER_BYTES);
  }
  if (info.RDRAM) writePages(w, info.RDRAM);
  uint32_t* regs[CAPTURE_REGISTERS];
  captureRegisterPointers(info, regs);
  // DMEM is stored only when the command list is read from it, as the status register says; index
  // 4 is DPC_STATUS_REG in registerFields.
  if (call == CAPTURE_CALL_PROCESS_RDP_LIST && info.DMEM && regs[4] &&
      (*regs[4] & DPC_STATUS_XBUS_DMEM_DMA)) {
    writeHead(w, CAPTURE_EV_DMEM, CAPTURE_DMEM_BYTES);
    writeBytes(w, info.DMEM, CAPTURE_DMEM_BYTES);
  }
  uint8_t values[CAPTURE_REGISTERS * 4];
  // A missing register is recorded as 0, which keeps the event's size fixed but cannot be told
  // from a real 0.
  for (int i = 0; i < CAPTURE_REGISTERS; i++) put32(values + 4 * i, regs[i] ? *regs[i] : 0);
  writeHead(w, CAPTURE_EV_REGISTERS, sizeof values);
  writeBytes(w, values, sizeof values);

  uint8_t args[12];
  put32(args, (uint32_t)call);
  put32(args + 4, arg0);
  put32(args + 8, arg1);
  // Only the arguments the call uses are stored: a framebuffer read keeps the call number and
  // arg0, a write also arg1, the others the number alone. checkPayload expects the same sizes.
  uint32_t n = call == CAPTURE_CALL_FB_READ ? 8 : call == CAPTURE_CALL_FB_WRITE ? 12 : 4;
  writeHead(w, CAPTURE_EV_CALL, n);
  writeBytes(w, args, n);
  commit(w);
}

// Takes in what the call itself changed in RDRAM without recording it. The next captureCall then
// writes only changes made since, and a replay has to produce the call's own output by running it.
void captureCallDone(captureWriter_t& w, const GFX_INFO& info) {
  if (!w.open || !info.RDRAM) return;
  for (uint32_t p = 0; p < CAPTURE_RDRAM_PAGES; p++) {
    const uint8_t* page = info.RDRAM + p * CAPTURE_PAGE_BYTES;
    uint8_t* shadow = w.shadow + p * CAPTURE_PAGE_BYTES;
    if (memcmp(page, shadow, CAPTURE_PAGE_BYTES)) memcpy(shadow, page, CAPTURE_PAGE_BYTES);
  }
}

static captureWriter_t recorder;
static int recording;

void captureFromEnvironment() {
  const char* path = getenv("BRINDOR_CAPTURE");
  // The test of `recording` keeps a second call from wiping a recorder in use.
  if (!path || !*path || recording) return;
  if (captureOpenNew(recorder, path) == 0) recording = 1;
}

void captureRecord(const GFX_INFO& info, int call, uint32_t arg0, uint32_t arg1) {
  // captureCall commits before it returns, so no bytes wait in the buffer between calls.
  if (recording) captureCall(recorder, info, call, arg0, arg1);
}

void captureRecordDone(const GFX_INFO& info) {
  if (recording) captureCallDone(recorder, info);
}

// ---------------------------------------------------------------- reading

static uint32_t get32(const uint8_t* p) {
  // Widening before the shift keeps a top byte of 0x80 or more out of the sign bit of an int.
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The header's checks, on its 16 bytes (fewer when the file is shorter).
static int checkHeader(captureReader_t& r, const uint8_t* data, size_t size) {
  r.pos = 0;
  r.cutAt = 0;
  r.error[0] = 0;
  if (size < CAPTURE_HEADER_BYTES) {
    snprintf(r.error, sizeof r.error, "truncated header (%zu bytes)", size);
    return -1;
  }
  if (memcmp(data, CAPTURE_MAGIC, CAPTURE_MAGIC_BYTES)) {
    snprintf(r.error, sizeof r.error, "not a brindor capture (bad magic)");
    return -1;
  }
  // These reads rely on the size check above. Versions from 1 to CAPTURE_VERSION pass.
  uint32_t version = get32(data + 8), flags = get32(data + 12);
  if (version > CAPTURE_VERSION) {
    snprintf(r.error, sizeof r.error, "capture version %u is newer than this reader (it reads %d)",
             version, CAPTURE_VERSION);
    return -1;
  }
  if (version == 0) {
    snprintf(r.error, sizeof r.error, "capture version 0 is no version of the format");
    return -1;
  }
  if (flags) {
    snprintf(r.error, sizeof r.error, "unknown capture flags 0x%X", flags);
    return -1;
  }
  r.pos = CAPTURE_HEADER_BYTES;
  return 0;
}

// The data is not copied: it must outlive the reader and the payload views captureNext hands out.
// A null `file` selects the memory path there.
int captureBegin(captureReader_t& r, const uint8_t* data, size_t size) {
  r.data = data;
  r.size = size;
  r.file = nullptr;
  return checkHeader(r, data, size);
}

// Reads up to `n` bytes; fewer only at the end of the file or on an error (in r.error).
static size_t readFile(captureReader_t& r, uint8_t* into, size_t n) {
  size_t got = fread(into, 1, n, r.file);
  // A short count alone is no error; the callers compare it with what they wanted and tell an end
  // from a cut.
  if (got < n && ferror(r.file))
    snprintf(r.error, sizeof r.error, "read error at offset %llu: %s",
             (unsigned long long)(r.pos + got), strerror(errno));
  return got;
}

int captureBeginFile(captureReader_t& r, FILE* file) {
  r.data = nullptr;
  r.size = 0;
  r.file = file;
  r.error[0] = 0;
  uint8_t header[CAPTURE_HEADER_BYTES];
  if (fseeko(file, 0, SEEK_SET)) {
    snprintf(r.error, sizeof r.error, "cannot seek: %s", strerror(errno));
    return -1;
  }
  // Seeking does not clear an old error mark, which readFile would take for a failure of its own
  // read.
  clearerr(file);
  size_t got = readFile(r, header, sizeof header);
  if (r.error[0]) return -1;
  return checkHeader(r, header, got);
}

// The payload length an event type must have, checked from its head alone, so that a
// reader never takes room for a length no event has: 0 when it fits, -1 otherwise.
static int checkHead(captureReader_t& r, int type, uint32_t length, uint64_t at) {
  bool ok;
  switch (type) {
    case CAPTURE_EV_ROM_HEADER:
      ok = length == CAPTURE_ROM_HEADER_BYTES;
      break;
    case CAPTURE_EV_RDRAM_PAGES:
      // Whole entries only, so checkPayload can step from page number to page number without
      // running past the payload.
      ok = length > 0 && length <= CAPTURE_MAX_PAYLOAD_BYTES &&
           length % (4 + CAPTURE_PAGE_BYTES) == 0;
      break;
    case CAPTURE_EV_DMEM:
      ok = length == CAPTURE_DMEM_BYTES;
      break;
    case CAPTURE_EV_REGISTERS:
      ok = length == CAPTURE_REGISTERS * 4;
      break;
    case CAPTURE_EV_CALL:
      // Only a range, because the exact length depends on the call number inside the payload; a
      // length of 5 passes here and is refused by checkPayload.
      ok = length >= 4 && length <= 12;
      break;
    default:
      snprintf(r.error, sizeof r.error, "unknown event type %d at offset %llu", type,
               (unsigned long long)at);
      return -1;
  }
  if (!ok) {
    snprintf(r.error, sizeof r.error, "bad length %u for event type %d at offset %llu", length,
             type, (unsigned long long)at);
    return -1;
  }
  return 0;
}

// The payload's own checks: page numbers within RDRAM, a known call with its arguments.
static int checkPayload(captureReader_t& r, const captureEventView_t& ev, uint64_t at) {
  if (ev.type == CAPTURE_EV_RDRAM_PAGES) {
    for (uint32_t o = 0; o < ev.length; o += 4 + CAPTURE_PAGE_BYTES) {
      if (get32(ev.payload + o) >= CAPTURE_RDRAM_PAGES) {
        snprintf(r.error, sizeof r.error, "page %u beyond RDRAM at offset %llu",
                 get32(ev.payload + o), (unsigned long long)at);
        return -1;
      }
    }
  } else if (ev.type == CAPTURE_EV_CALL) {
    // checkHead has ensured at least 4 bytes, so the call number can be read.
    uint32_t call = get32(ev.payload);
    if (call < CAPTURE_CALL_INITIATE_GFX || call > CAPTURE_CALL_ROM_CLOSED) {
      snprintf(r.error, sizeof r.error, "unknown call %u at offset %llu", call,
               (unsigned long long)at);
      return -1;
    }
    uint32_t want = call == CAPTURE_CALL_FB_READ ? 8 : call == CAPTURE_CALL_FB_WRITE ? 12 : 4;
    if (ev.length != want) {
      snprintf(r.error, sizeof r.error, "bad length %u for event type %d at offset %llu", ev.length,
               ev.type, (unsigned long long)at);
      return -1;
    }
  }
  return 0;
}

static int cut(captureReader_t& r, uint64_t at) {
  // The offset is where the incomplete event starts, so the bytes before it are whole events. A
  // file of 20 bytes, a 16-byte header and 4 bytes of a head, is cut at 16.
  r.cutAt = at;
  snprintf(r.error, sizeof r.error, "capture ends inside an event at offset %llu",
           (unsigned long long)at);
  return CAPTURE_NEXT_CUT;
}

// On success `ev.payload` points into the caller's data, or for a stream into r.payload, which the
// next call overwrites.
int captureNext(captureReader_t& r, captureEventView_t& ev) {
  const uint64_t at = r.pos;
  uint8_t head[CAPTURE_EVENT_HEAD_BYTES];
  size_t got;
  if (r.file) {
    got = readFile(r, head, sizeof head);
    if (r.error[0]) return CAPTURE_NEXT_MALFORMED;
  } else {
    got = r.size - r.pos < sizeof head ? r.size - r.pos : sizeof head;
    memcpy(head, r.data + r.pos, got);
  }
  // Ending exactly between two events is the normal end; a partial head is a cut.
  if (got == 0) return CAPTURE_NEXT_END;
  if (got < sizeof head) return cut(r, at);
  ev.type = (int)get32(head);
  ev.length = get32(head + 4);
  if (checkHead(r, ev.type, ev.length, at)) return CAPTURE_NEXT_MALFORMED;
  if (r.file) {
    // The buffer only grows and is reused. checkHead has already limited the length, so a damaged
    // head cannot ask for a huge one.
    if (r.payload.size() < ev.length) r.payload.resize(ev.length);
    got = readFile(r, r.payload.data(), ev.length);
    if (r.error[0]) return CAPTURE_NEXT_MALFORMED;
    if (got < ev.length) return cut(r, at);
    ev.payload = r.payload.data();
  } else {
    // A full head was read, so the subtraction cannot wrap below zero.
    if (ev.length > r.size - r.pos - CAPTURE_EVENT_HEAD_BYTES) return cut(r, at);
    ev.payload = r.data + r.pos + CAPTURE_EVENT_HEAD_BYTES;
  }
  if (checkPayload(r, ev, at)) return CAPTURE_NEXT_MALFORMED;
  // The position moves only past an event that passed its checks; on other results it stays at the
  // event's start.
  r.pos += CAPTURE_EVENT_HEAD_BYTES + ev.length;
  return CAPTURE_NEXT_EVENT;
}
