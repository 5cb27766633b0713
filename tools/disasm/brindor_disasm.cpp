// brindor-disasm: prints an RDP command stream one command a line, each line prefixed
// with the command's byte offset in the stream.
//
// The words come from a raw file of big-endian 64-bit command words (--raw FILE, or
// --raw - for standard input), as whitespace-separated 32-bit hexadecimal words on
// standard input, or from the command lists a host handed the plugin, recorded in a
// capture file (brindor-disasm CAPTURE), listed per list. The stream is read through a window as
// long as the longest command, so input of any size needs no more memory, and no command is decoded
// from words that were not read.
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "plugin/capture.h"
#include "rdp/disasm.h"
#include "renderer/rgl.h"
#include "tools/disasm/describe.h"

static const char* const dasmName = "brindor-disasm";

// Exit statuses.
#define DASM_EXIT_OK 0
#define DASM_EXIT_BAD_INPUT 1  // bad usage, unreadable file, bad hexadecimal word
#define DASM_EXIT_TRUNCATED 2  // the stream ends inside a command
#define DASM_EXIT_CUT 3        // the capture ends inside an event: listed up to it

// The window holds the longest command, a triangle with shade, texture and depth.
#define DASM_WINDOW_BYTES 176
#define DASM_WINDOW_WORDS (DASM_WINDOW_BYTES / 4)

// A hexadecimal word is "0x" and eight digits at most; longer tokens are refused, and
// only this many of their characters are kept for the message.
#define DASM_TOKEN_CHARS 64
#define DASM_HEX_DIGITS 8

// The combiner description lines are indented to the command text, past "%08X: ".
#define DASM_INDENT "          "

// A command list of a capture: where it starts in the stream of all lists' words.
struct dasmList_t {
  uint64_t offset;  // stream byte offset of its first word
  uint32_t start, end;
  int fromDmem;
};

// A capture replayed event by event: each list's words are read from memory as it stood
// at its ProcessRDPList, while the stream is listed, so memory does not grow with the
// number of lists. The file is streamed: it is read twice (checked whole first), never
// held.
struct dasmCapture_t {
  const char* name;
  FILE* file;
  captureReader_t reader;
  uint64_t events;  // the whole events before the end or the cut
  uint64_t read;    // those read so far
  int cut;          // the file ends inside an event, at cutAt
  uint64_t cutAt;
  std::vector<uint8_t> rdram;
  uint8_t dmem[CAPTURE_DMEM_BYTES];
  uint32_t regs[CAPTURE_REGISTERS];
  uint32_t cur;      // the list being read: its first address,
  uint32_t nbWords;  // its words,
  uint32_t taken;    // and those read so far
  int fromDmem;
  std::vector<dasmList_t> lists;  // every list begun so far
};

struct dasmSource_t {
  FILE* file;
  const char* name;  // for messages
  int raw;           // 1: big-endian binary words; 0: hexadecimal text
  uint64_t nbWords;  // words read so far, for messages
  // A capture's lists, read from its memory instead of the file.
  dasmCapture_t* capture;
  const std::vector<dasmList_t>* lists;
};

// Next word of the stream. Returns the bytes read: 4, fewer at the end of a raw file
// whose size is not a whole number of words (the missing low bytes read as zero), 0 at
// the end, or -1 on an error, which has been reported on standard error.
static int dasmReadRaw(dasmSource_t* src, uint32_t* word) {
  unsigned char bytes[4] = {0, 0, 0, 0};
  const size_t got = fread(bytes, 1, sizeof(bytes), src->file);
  if (got < sizeof(bytes) && ferror(src->file)) {
    fprintf(stderr, "%s: %s: read error: %s\n", dasmName, src->name, strerror(errno));
    return -1;
  }
  *word = ((uint32_t)bytes[0] << 24) | ((uint32_t)bytes[1] << 16) | ((uint32_t)bytes[2] << 8) |
          bytes[3];
  return (int)got;
}

static int dasmHexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static int dasmReadHex(dasmSource_t* src, uint32_t* word) {
  int c;
  do {
    c = getc(src->file);
  } while (c != EOF && isspace(c));
  if (c == EOF) {
    if (ferror(src->file)) {
      fprintf(stderr, "%s: %s: read error: %s\n", dasmName, src->name, strerror(errno));
      return -1;
    }
    return 0;
  }

  char token[DASM_TOKEN_CHARS + 1];
  int len = 0;
  int total = 0;
  for (; c != EOF && !isspace(c); c = getc(src->file), total++) {
    if (len < DASM_TOKEN_CHARS) token[len++] = isprint(c) ? (char)c : '?';
  }
  token[len] = 0;
  if (c == EOF && ferror(src->file)) {
    fprintf(stderr, "%s: %s: read error: %s\n", dasmName, src->name, strerror(errno));
    return -1;
  }

  const char* digits = token;
  if (total >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) digits += 2;
  const int nbDigits = total - (int)(digits - token);
  uint32_t value = 0;
  int ok = nbDigits >= 1 && nbDigits <= DASM_HEX_DIGITS;
  for (int i = 0; ok && i < nbDigits; i++) {
    const int d = dasmHexDigit(digits[i]);
    if (d < 0) ok = 0;
    value = (value << 4) | (uint32_t)(d & 0xF);
  }
  if (!ok) {
    fprintf(stderr, "%s: %s: word %llu \"%s%s\" is not a 32-bit hexadecimal number\n", dasmName,
            src->name, (unsigned long long)src->nbWords + 1, token, total > len ? "..." : "");
    return -1;
  }
  *word = value;
  return 4;
}

static int dasmNextList(dasmCapture_t* c, uint64_t streamWords);

static int dasmRead(dasmSource_t* src, uint32_t* word) {
  if (src->capture) {
    dasmCapture_t* c = src->capture;
    while (c->taken == c->nbWords)
      if (!dasmNextList(c, src->nbWords)) return 0;
    const uint32_t a = c->cur + 4 * c->taken++;
    if (c->fromDmem)
      memcpy(word, &c->dmem[a & 0xFFC], 4);
    else
      memcpy(word, &c->rdram[a & (CAPTURE_RDRAM_BYTES - 4)], 4);
    src->nbWords++;
    return 4;
  }
  const int got = src->raw ? dasmReadRaw(src, word) : dasmReadHex(src, word);
  if (got == 4) src->nbWords++;
  return got;
}

static void dasmUsage(FILE* out) {
  fprintf(out,
          "usage: %s [--combiner] [--verbose] [--raw FILE | CAPTURE]\n"
          "\n"
          "Prints an RDP command stream, one command a line, each line prefixed with its\n"
          "byte offset in the stream (hexadecimal).\n"
          "\n"
          "  --raw FILE     read big-endian 64-bit command words from FILE (- for standard\n"
          "                 input); without it, standard input holds 32-bit words in\n"
          "                 hexadecimal, with or without 0x, separated by white space\n"
          "  --combiner     print the combiner and blender setting under each Set_Combine,\n"
          "                 with the last Set_Other_Modes before it\n"
          "  --verbose      print every shade, texture and depth coefficient of each\n"
          "                 triangle under its edges\n"
          "  CAPTURE        list the command lists of a brindor capture file, each under a\n"
          "                 line that tells where the host put it\n"
          "\n"
          "Under each Set_Other_Modes its fields are printed by name, under each triangle\n"
          "its edges; Set_Fill_Color shows the pixels of the last Set_Color_Image's size.\n"
          "  --help         print this text\n"
          "\n"
          "Exit status: 0 when every command was complete, 1 on bad usage or unreadable\n"
          "input, 2 when the stream ends inside a command, 3 when a capture ends inside an\n"
          "event (what precedes the cut is listed).\n",
          dasmName);
}

// Prints the description of a Set_Combine under its line.
static void dasmPrintCombiner(uint32_t w0, uint32_t w1, const rdpModeWords_t& otherModes) {
  rdpState_t state;
  memset(&state, 0, sizeof(state));
  state.combineModes.w0 = w0;
  state.combineModes.w1 = w1;
  state.otherModes = otherModes;
  const int cycle = RDP_GETOM_CYCLE_TYPE(otherModes);
  if (cycle == RDP_CYCLE_COPY || cycle == RDP_CYCLE_FILL) {
    // The description of an earlier setting would be left in place: say why instead.
    printf(DASM_INDENT "no combiner in %s mode\n", cycle == RDP_CYCLE_COPY ? "copy" : "fill");
    return;
  }
  const char* text = rglCombiner2String(state);
  while (*text) {
    const char* end = strchr(text, '\n');
    const int n = end ? (int)(end - text) : (int)strlen(text);
    printf(DASM_INDENT "%.*s\n", n, text);
    text += n + (end ? 1 : 0);
  }
}

// Prints `text`, a line or more, each line indented to the command text.
static void dasmPrintIndented(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    printf(DASM_INDENT "%.*s\n", (int)(end - at), text.c_str() + at);
    at = end + 1;
  }
}

static int dasmStream(dasmSource_t* src, int combiner, int verbose) {
  uint32_t window[DASM_WINDOW_WORDS];
  int nbBytes = 0;  // bytes of the stream held in window, from its start
  int ended = 0;
  int failed = 0;
  uint64_t offset = 0;
  rdpModeWords_t otherModes = {0, 0};
  int imageSize = -1;  // the pixel size of the last Set_Color_Image, -1 before one
  char text[RDP_DASM_BUFFER_BYTES];
  size_t nextList = 0;

  for (;;) {
    while (!ended && nbBytes < DASM_WINDOW_BYTES) {
      const int got = dasmRead(src, &window[nbBytes / 4]);
      if (got < 0) failed = 1;
      if (got > 0) nbBytes += got;
      if (got != 4) ended = 1;
    }
    if (nbBytes == 0) break;

    const int len = rdp_dasm(window, 0, nbBytes, text);
    if (len == 0 || len > nbBytes) {
      // A bad word cut the stream: that is already reported, and is not a short command.
      if (failed) return DASM_EXIT_BAD_INPUT;
      if (len > nbBytes) snprintf(text, sizeof(text), "ERROR: length = %d\n", nbBytes);
      printf("%08llX: %s", (unsigned long long)offset, text);
      fprintf(stderr,
              "%s: %s: the stream ends inside the command at byte offset %08llX (%d bytes left)\n",
              dasmName, src->name, (unsigned long long)offset, nbBytes);
      return DASM_EXIT_TRUNCATED;
    }

    // A capture's list headers, before the first command that starts in each list (a
    // command split across two lists is listed under the first).
    while (src->lists && nextList < src->lists->size() &&
           (*src->lists)[nextList].offset <= offset) {
      const dasmList_t& l = (*src->lists)[nextList];
      printf("list %zu: %08X..%08X from %s\n", nextList, l.start, l.end,
             l.fromDmem ? "DMEM" : "RDRAM");
      nextList++;
    }
    const int op = RDP_OPCODE(window[0]);
    if (op == RDP_OP_SET_FILL_COLOR)
      printf("%08llX: %s\n", (unsigned long long)offset,
             dasmFillColor(window[1], imageSize).c_str());
    else
      printf("%08llX: %s\n", (unsigned long long)offset, text);
    if (op == RDP_OP_SET_OTHER_MODES) {
      otherModes.w0 = window[0];
      otherModes.w1 = window[1];
      dasmPrintIndented(dasmOtherModes(window[0], window[1]));
    } else if (op == RDP_OP_SET_COLOR_IMAGE) {
      imageSize = (int)((window[0] >> 19) & 3);
    } else if (op >= RDP_OP_TRI_NOSHADE && op <= RDP_OP_TRI_TEXSHADE_Z) {
      dasmPrintIndented(dasmTriangle(window, len / 4, verbose));
    } else if (op == RDP_OP_SET_COMBINE && combiner) {
      dasmPrintCombiner(window[0], window[1], otherModes);
    }

    // Keep the rest of the window; a trailing partial word moves as a whole word.
    const int keepWords = (nbBytes - len + 3) / 4;
    memmove(window, window + len / 4, (size_t)keepWords * sizeof(window[0]));
    nbBytes -= len;
    offset += (uint64_t)len;
  }
  return failed ? DASM_EXIT_BAD_INPUT : DASM_EXIT_OK;
}

static uint32_t dasmGet32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Replays a capture's memory and registers up to its next ProcessRDPList that hands over
// words, and takes those between DPC_CURRENT_REG and DPC_END_REG as the plugin does (from
// DMEM when bit 0 of DPC_STATUS_REG is set, with the 4 KB wrap; RDRAM addresses wrap into
// its 8 MB), at most as many as the plugin's command ring holds. Returns 0 at the end.
static int dasmNextList(dasmCapture_t* c, uint64_t streamWords) {
  enum { DPC_END = 2, DPC_CURRENT = 3, DPC_STATUS = 4 };
  captureEventView_t ev;
  while (c->read < c->events && captureNext(c->reader, ev) == CAPTURE_NEXT_EVENT) {
    c->read++;
    if (ev.type == CAPTURE_EV_RDRAM_PAGES) {
      for (uint32_t o = 0; o < ev.length; o += 4 + CAPTURE_PAGE_BYTES)
        memcpy(&c->rdram[(size_t)dasmGet32(ev.payload + o) * CAPTURE_PAGE_BYTES],
               ev.payload + o + 4, CAPTURE_PAGE_BYTES);
    } else if (ev.type == CAPTURE_EV_DMEM) {
      memcpy(c->dmem, ev.payload, CAPTURE_DMEM_BYTES);
    } else if (ev.type == CAPTURE_EV_REGISTERS) {
      for (int i = 0; i < CAPTURE_REGISTERS; i++) c->regs[i] = dasmGet32(ev.payload + 4 * i);
    } else if (ev.type == CAPTURE_EV_CALL &&
               dasmGet32(ev.payload) == CAPTURE_CALL_PROCESS_RDP_LIST) {
      const uint32_t cur = c->regs[DPC_CURRENT], end = c->regs[DPC_END];
      if (end <= cur) continue;
      const uint32_t length = end - cur;
      uint32_t nbWords = (length >> 2) + ((length & 3) ? 1 : 0);
      if (nbWords > RDP_CMD_RING_MASK) {
        fprintf(stderr,
                "%s: %s: list %zu of %u words at %08X is longer than the plugin's command "
                "ring; only its first %u words are listed\n",
                dasmName, c->name, c->lists.size(), nbWords, cur, RDP_CMD_RING_MASK);
        nbWords = RDP_CMD_RING_MASK;
      }
      c->cur = cur;
      c->nbWords = nbWords;
      c->taken = 0;
      c->fromDmem = c->regs[DPC_STATUS] & DPC_STATUS_XBUS_DMEM_DMA;
      c->lists.push_back({streamWords * 4, cur, end, c->fromDmem});
      return 1;
    }
  }
  return 0;
}

// Opens a capture file and checks every event before anything is listed. A file cut
// inside an event is listed up to the cut.
static int dasmOpenCapture(const char* path, dasmCapture_t& c) {
  c.file = fopen(path, "rb");
  if (!c.file) {
    fprintf(stderr, "%s: %s: cannot open: %s\n", dasmName, path, strerror(errno));
    return -1;
  }
  // The file is read twice, checked whole before it is listed: a pipe cannot be.
  struct stat st;
  if (fstat(fileno(c.file), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "%s: %s: not a regular file; a capture is read from a file\n", dasmName, path);
    return -1;
  }
  uint8_t magic[CAPTURE_MAGIC_BYTES];
  const size_t got = fread(magic, 1, sizeof(magic), c.file);
  if (ferror(c.file)) {
    fprintf(stderr, "%s: %s: read error: %s\n", dasmName, path, strerror(errno));
    return -1;
  }
  if (got == sizeof(magic) && memcmp(magic, CAPTURE_MAGIC, CAPTURE_MAGIC_BYTES)) {
    fprintf(stderr, "%s: %s: not a capture; use --raw for a file of command words\n", dasmName,
            path);
    return -1;
  }
  captureEventView_t ev;
  c.events = 0;
  int r = captureBeginFile(c.reader, c.file) ? CAPTURE_NEXT_MALFORMED : CAPTURE_NEXT_EVENT;
  while (r == CAPTURE_NEXT_EVENT) {
    r = captureNext(c.reader, ev);
    if (r == CAPTURE_NEXT_EVENT) c.events++;
  }
  if (r == CAPTURE_NEXT_MALFORMED) {
    fprintf(stderr, "%s: %s: %s\n", dasmName, path, c.reader.error);
    return -1;
  }
  c.cut = r == CAPTURE_NEXT_CUT;
  c.cutAt = c.reader.cutAt;
  captureBeginFile(c.reader, c.file);
  c.read = 0;
  c.name = path;
  c.rdram.assign(CAPTURE_RDRAM_BYTES, 0);
  memset(c.dmem, 0, sizeof(c.dmem));
  memset(c.regs, 0, sizeof(c.regs));
  c.cur = c.nbWords = c.taken = 0;
  c.fromDmem = 0;
  return 0;
}

int main(int argc, char** argv) {
  const char* rawPath = nullptr;
  const char* capturePath = nullptr;
  int combiner = 0, verbose = 0;
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (!strcmp(arg, "--help") || !strcmp(arg, "-h")) {
      dasmUsage(stdout);
      return DASM_EXIT_OK;
    } else if (!strcmp(arg, "--combiner")) {
      combiner = 1;
    } else if (!strcmp(arg, "--verbose")) {
      verbose = 1;
    } else if (!strcmp(arg, "--raw")) {
      if (i + 1 >= argc) {
        fprintf(stderr, "%s: %s needs a file name\n", dasmName, arg);
        dasmUsage(stderr);
        return DASM_EXIT_BAD_INPUT;
      }
      if (rawPath) {
        fprintf(stderr, "%s: --raw given twice\n", dasmName);
        return DASM_EXIT_BAD_INPUT;
      }
      rawPath = argv[++i];
    } else if (arg[0] != '-' && !capturePath) {
      capturePath = arg;
    } else {
      fprintf(stderr, "%s: unknown argument \"%s\"\n", dasmName, arg);
      dasmUsage(stderr);
      return DASM_EXIT_BAD_INPUT;
    }
  }

  if (rawPath && capturePath) {
    fprintf(stderr, "%s: give either --raw FILE or a capture file, not both\n", dasmName);
    return DASM_EXIT_BAD_INPUT;
  }
  dasmSource_t src = {stdin, "standard input", 0, 0, nullptr, nullptr};
  dasmCapture_t capture;
  if (capturePath) {
    if (dasmOpenCapture(capturePath, capture)) return DASM_EXIT_BAD_INPUT;
    src.name = capturePath;
    src.capture = &capture;
    src.lists = &capture.lists;
  }
  if (rawPath) {
    src.raw = 1;
    if (strcmp(rawPath, "-") != 0) {
      src.name = rawPath;
      src.file = fopen(rawPath, "rb");
      if (!src.file) {
        fprintf(stderr, "%s: %s: cannot open: %s\n", dasmName, rawPath, strerror(errno));
        return DASM_EXIT_BAD_INPUT;
      }
    }
  }

  int status = dasmStream(&src, combiner, verbose);
  if (src.file != stdin) fclose(src.file);
  if (capturePath) {
    fclose(capture.file);
    // A last command cut short is most likely cut by the end of the file.
    if (capture.cut && (status == DASM_EXIT_OK || status == DASM_EXIT_TRUNCATED)) {
      fprintf(stderr, "%s: %s: capture ends inside an event at offset %llu; listed up to it\n",
              dasmName, capturePath, (unsigned long long)capture.cutAt);
      status = DASM_EXIT_CUT;
    }
  }
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "%s: cannot write the listing: %s\n", dasmName, strerror(errno));
    status = DASM_EXIT_BAD_INPUT;
  }
  return status;
}
