#include "plugin/capture.h"

#include <stdlib.h>
#include <string.h>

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
  for (int i = 0; i < CAPTURE_REGISTERS; i++) regs[i] = info.*registerFields[i];
}

void captureBindRegisters(GFX_INFO& info, uint32_t values[CAPTURE_REGISTERS]) {
  for (int i = 0; i < CAPTURE_REGISTERS; i++) info.*registerFields[i] = &values[i];
}

// ---------------------------------------------------------------- writing

static void put32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

static void writeBytes(captureWriter_t& w, const void* data, size_t n) {
  if (w.failed || !w.file) return;
  if (fwrite(data, 1, n, w.file) != n) {
    w.failed = 1;
    brLog(BR_LOG_ERROR, "brindor: capture: write failed; recording stopped\n");
  }
}

static void writeHead(captureWriter_t& w, int type, uint32_t length) {
  uint8_t head[CAPTURE_EVENT_HEAD_BYTES];
  put32(head, (uint32_t)type);
  put32(head + 4, length);
  writeBytes(w, head, sizeof head);
}

int captureOpen(captureWriter_t& w, const char* path) {
  w.failed = 0;
  w.shadow = (uint8_t*)calloc(CAPTURE_RDRAM_BYTES, 1);
  w.file = w.shadow ? fopen(path, "wb") : nullptr;
  if (!w.file) {
    brLog(BR_LOG_ERROR, "brindor: capture: cannot write %s\n", path);
    free(w.shadow);
    w.shadow = nullptr;
    return -1;
  }
  uint8_t header[CAPTURE_HEADER_BYTES] = {0};
  memcpy(header, CAPTURE_MAGIC, CAPTURE_MAGIC_BYTES);
  put32(header + 8, CAPTURE_VERSION);
  writeBytes(w, header, sizeof header);
  return 0;
}

void captureClose(captureWriter_t& w) {
  if (w.file) fclose(w.file);
  free(w.shadow);
  w.file = nullptr;
  w.shadow = nullptr;
}

// The pages that differ from the shadow, written as one event and copied into it.
static void writePages(captureWriter_t& w, const uint8_t* rdram) {
  uint32_t changed = 0;
  for (uint32_t p = 0; p < CAPTURE_RDRAM_PAGES; p++)
    if (memcmp(rdram + p * CAPTURE_PAGE_BYTES, w.shadow + p * CAPTURE_PAGE_BYTES,
               CAPTURE_PAGE_BYTES))
      changed++;
  if (!changed) return;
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

void captureCall(captureWriter_t& w, const GFX_INFO& info, int call, uint32_t arg0, uint32_t arg1) {
  if (!w.file || w.failed) return;
  if (call == CAPTURE_CALL_INITIATE_GFX && info.HEADER) {
    writeHead(w, CAPTURE_EV_ROM_HEADER, CAPTURE_ROM_HEADER_BYTES);
    writeBytes(w, info.HEADER, CAPTURE_ROM_HEADER_BYTES);
  }
  if (info.RDRAM) writePages(w, info.RDRAM);
  uint32_t* regs[CAPTURE_REGISTERS];
  captureRegisterPointers(info, regs);
  if (call == CAPTURE_CALL_PROCESS_RDP_LIST && info.DMEM && regs[4] &&
      (*regs[4] & DPC_STATUS_XBUS_DMEM_DMA)) {
    writeHead(w, CAPTURE_EV_DMEM, CAPTURE_DMEM_BYTES);
    writeBytes(w, info.DMEM, CAPTURE_DMEM_BYTES);
  }
  uint8_t values[CAPTURE_REGISTERS * 4];
  for (int i = 0; i < CAPTURE_REGISTERS; i++) put32(values + 4 * i, regs[i] ? *regs[i] : 0);
  writeHead(w, CAPTURE_EV_REGISTERS, sizeof values);
  writeBytes(w, values, sizeof values);

  uint8_t args[12];
  put32(args, (uint32_t)call);
  put32(args + 4, arg0);
  put32(args + 8, arg1);
  uint32_t n = call == CAPTURE_CALL_FB_READ ? 8 : call == CAPTURE_CALL_FB_WRITE ? 12 : 4;
  writeHead(w, CAPTURE_EV_CALL, n);
  writeBytes(w, args, n);
  if (w.file) fflush(w.file);
}

void captureCallDone(captureWriter_t& w, const GFX_INFO& info) {
  if (!w.file || w.failed || !info.RDRAM) return;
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
  if (!path || !*path || recording) return;
  if (captureOpen(recorder, path) == 0) recording = 1;
}

void captureRecord(const GFX_INFO& info, int call, uint32_t arg0, uint32_t arg1) {
  if (recording) captureCall(recorder, info, call, arg0, arg1);
}

void captureRecordDone(const GFX_INFO& info) {
  if (recording) captureCallDone(recorder, info);
}

// ---------------------------------------------------------------- reading

static uint32_t get32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int captureBegin(captureReader_t& r, const uint8_t* data, size_t size) {
  r.data = data;
  r.size = size;
  r.pos = 0;
  r.error[0] = 0;
  if (size < CAPTURE_HEADER_BYTES) {
    snprintf(r.error, sizeof r.error, "truncated header (%zu bytes)", size);
    return -1;
  }
  if (memcmp(data, CAPTURE_MAGIC, CAPTURE_MAGIC_BYTES)) {
    snprintf(r.error, sizeof r.error, "not a brindor capture (bad magic)");
    return -1;
  }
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

int captureNext(captureReader_t& r, captureEventView_t& ev) {
  if (r.pos == r.size) return 0;
  if (r.size - r.pos < CAPTURE_EVENT_HEAD_BYTES) {
    snprintf(r.error, sizeof r.error, "truncated event head at offset %zu", r.pos);
    return -1;
  }
  ev.type = (int)get32(r.data + r.pos);
  ev.length = get32(r.data + r.pos + 4);
  size_t at = r.pos;
  if (ev.length > r.size - r.pos - CAPTURE_EVENT_HEAD_BYTES) {
    snprintf(r.error, sizeof r.error, "truncated event at offset %zu (%u bytes announced)", at,
             ev.length);
    return -1;
  }
  ev.payload = r.data + r.pos + CAPTURE_EVENT_HEAD_BYTES;
  bool ok;
  switch (ev.type) {
    case CAPTURE_EV_ROM_HEADER:
      ok = ev.length == CAPTURE_ROM_HEADER_BYTES;
      break;
    case CAPTURE_EV_RDRAM_PAGES:
      ok = ev.length > 0 && ev.length % (4 + CAPTURE_PAGE_BYTES) == 0;
      for (uint32_t o = 0; ok && o < ev.length; o += 4 + CAPTURE_PAGE_BYTES) {
        if (get32(ev.payload + o) >= CAPTURE_RDRAM_PAGES) {
          snprintf(r.error, sizeof r.error, "page %u beyond RDRAM at offset %zu",
                   get32(ev.payload + o), at);
          return -1;
        }
      }
      break;
    case CAPTURE_EV_DMEM:
      ok = ev.length == CAPTURE_DMEM_BYTES;
      break;
    case CAPTURE_EV_REGISTERS:
      ok = ev.length == CAPTURE_REGISTERS * 4;
      break;
    case CAPTURE_EV_CALL: {
      ok = ev.length >= 4;
      if (!ok) break;
      uint32_t call = get32(ev.payload);
      uint32_t want = call == CAPTURE_CALL_FB_READ ? 8 : call == CAPTURE_CALL_FB_WRITE ? 12 : 4;
      if (call < CAPTURE_CALL_INITIATE_GFX || call > CAPTURE_CALL_ROM_CLOSED) {
        snprintf(r.error, sizeof r.error, "unknown call %u at offset %zu", call, at);
        return -1;
      }
      ok = ev.length == want;
      break;
    }
    default:
      snprintf(r.error, sizeof r.error, "unknown event type %d at offset %zu", ev.type, at);
      return -1;
  }
  if (!ok) {
    snprintf(r.error, sizeof r.error, "bad length %u for event type %d at offset %zu", ev.length,
             ev.type, at);
    return -1;
  }
  r.pos += CAPTURE_EVENT_HEAD_BYTES + ev.length;
  return 1;
}
