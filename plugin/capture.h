// Capture files: what a host handed the plugin, in order (docs/capture-format.md).
// The writer is shared by every recorder; the reader by the replay host and the
// disassembler.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "plugin/plugin.h"

#define CAPTURE_MAGIC "BRCAPTR\x1A"
#define CAPTURE_MAGIC_BYTES 8
#define CAPTURE_VERSION 1
#define CAPTURE_HEADER_BYTES 16
#define CAPTURE_EVENT_HEAD_BYTES 8
#define CAPTURE_PAGE_BYTES 4096
#define CAPTURE_RDRAM_BYTES 0x800000u
#define CAPTURE_RDRAM_PAGES (CAPTURE_RDRAM_BYTES / CAPTURE_PAGE_BYTES)
#define CAPTURE_DMEM_BYTES 4096
#define CAPTURE_ROM_HEADER_BYTES 64
#define CAPTURE_REGISTERS 23

enum captureEvent_t {
  CAPTURE_EV_ROM_HEADER = 1,
  CAPTURE_EV_RDRAM_PAGES = 2,
  CAPTURE_EV_DMEM = 3,
  CAPTURE_EV_REGISTERS = 4,
  CAPTURE_EV_CALL = 5,
};

enum captureCall_t {
  CAPTURE_CALL_INITIATE_GFX = 1,
  CAPTURE_CALL_ROM_OPEN = 2,
  CAPTURE_CALL_PROCESS_RDP_LIST = 3,
  CAPTURE_CALL_UPDATE_SCREEN = 4,
  CAPTURE_CALL_FB_READ = 5,
  CAPTURE_CALL_FB_WRITE = 6,
  CAPTURE_CALL_CHANGE_WINDOW = 7,
  CAPTURE_CALL_ROM_CLOSED = 8,
};

// The 23 register pointers of a GFX_INFO, MI_INTR_REG first.
void captureRegisterPointers(const GFX_INFO& info, uint32_t* regs[CAPTURE_REGISTERS]);
// Points the 23 register fields of a host's record at `values`, in the same order.
void captureBindRegisters(GFX_INFO& info, uint32_t values[CAPTURE_REGISTERS]);

// ---- writing

struct captureWriter_t {
  int fd;  // the file, when `open`
  int open;
  uint8_t* shadow;  // RDRAM as last recorded
  uint8_t* buffer;  // bytes not yet handed to the file
  size_t buffered;
  uint64_t written;   // bytes handed to the file
  uint64_t complete;  // where the last complete call ends: the header's end at first
  int failed;         // a write failed: the file was cut back to `complete` and closed
  char path[4096];    // the file being written, for messages
};

// Opens `path` for a new capture, replacing a file of that name; returns 0, or -1 with a
// message on standard error.
int captureOpen(captureWriter_t& writer, const char* path);
// Opens a new capture at `path`, or, when a file of that name exists, at the first free
// `path`-1, `path`-2, ..., and says so on standard error; an existing file is never
// written. Returns 0, or -1 with a message.
int captureOpenNew(captureWriter_t& writer, const char* path);
void captureClose(captureWriter_t& writer);
// Records a call with everything that comes before it (header, pages, DMEM, registers).
// On the first failed write the writer says why, once, cuts the file back to the end of
// the last complete call, so that it stays a readable capture, and writes nothing more.
void captureCall(captureWriter_t& writer, const GFX_INFO& info, int call, uint32_t arg0 = 0,
                 uint32_t arg1 = 0);
// After the call has returned: RDRAM as the plugin left it becomes the base of the next
// call's pages, so that what the plugin wrote itself is not recorded (the replayed plugin
// writes it again) and a page the host then puts back as it was is.
void captureCallDone(captureWriter_t& writer, const GFX_INFO& info);

// The recorder of libbrindor.so and the other host faces: records into the file named by
// BRINDOR_CAPTURE (never over an existing one), if set when the host hands over its
// record. Costs one test when off.
void captureFromEnvironment();
void captureRecord(const GFX_INFO& info, int call, uint32_t arg0 = 0, uint32_t arg1 = 0);
void captureRecordDone(const GFX_INFO& info);

// ---- reading

// The longest payload an event may have: every page of RDRAM.
#define CAPTURE_MAX_PAYLOAD_BYTES (CAPTURE_RDRAM_PAGES * (4 + CAPTURE_PAGE_BYTES))

// What captureNext returns.
#define CAPTURE_NEXT_EVENT 1
#define CAPTURE_NEXT_END 0
#define CAPTURE_NEXT_MALFORMED (-1)
// The file ends inside an event (a recording cut short): the events before it are whole.
#define CAPTURE_NEXT_CUT (-2)

// Reads events from memory, or streams them from a file with one payload's room, so that
// a capture of any size costs no more than its longest event.
struct captureReader_t {
  const uint8_t* data;  // the capture in memory, or null when reading `file`
  size_t size;
  FILE* file;
  std::vector<uint8_t> payload;  // a file's current event
  uint64_t pos;                  // offset of the next event
  uint64_t cutAt;                // with CAPTURE_NEXT_CUT: where the cut event starts
  char error[256];
};

struct captureEventView_t {
  int type;
  uint32_t length;
  const uint8_t* payload;
};

// Checks the header of a capture in memory; returns 0, or -1 with the reason in
// reader.error.
int captureBegin(captureReader_t& reader, const uint8_t* data, size_t size);
// The same from the start of an open file (read from its start again at each call).
int captureBeginFile(captureReader_t& reader, FILE* file);
// Next event: CAPTURE_NEXT_EVENT and `event` filled (its payload valid until the next
// call), CAPTURE_NEXT_END at the end of the file, CAPTURE_NEXT_MALFORMED on a malformed
// event, CAPTURE_NEXT_CUT when the file ends inside one (reason and offset in
// reader.error and reader.cutAt). Payload lengths and contents are checked against the
// event type.
int captureNext(captureReader_t& reader, captureEventView_t& event);
