#pragma once

#include <cstdint>

// The largest inputs the program takes, in one place, each with the reason for its size.
// Every limit lies well above any real input of its kind, so only a damaged or hostile file
// meets one; a file above its limit is refused before it is read, and the refusal names the
// limit.
namespace base_core::input_limits {

inline constexpr uint64_t MIB = uint64_t{1} << 20;

// A score file (MusicXML text or a compressed .mxl archive), and the score text inside an
// archive. Notation programs write well under 10 MB of text for the longest real scores, an
// opera act or a symphony in full score.
inline constexpr uint64_t SCORE_FILE_BYTES = 64 * MIB;

// A page file: a PDF of printed pages or a photo of one. A phone photo is a few MB and a scan
// of the 40 pages one reading takes, at 600 dots an inch, stays under 150 MB.
inline constexpr uint64_t PAGE_FILE_BYTES = 256 * MIB;

// Drawing one PDF page, in processor seconds and in memory beyond what the program already
// uses. A dense page of music drawn at 2400 pixels takes well under a second and under
// 200 MB; a page over either budget is refused and the other pages are read.
inline constexpr uint32_t PDF_PAGE_SECONDS = 20;
inline constexpr uint64_t PDF_PAGE_MEMORY_BYTES = 768 * MIB;
// The same page by the clock: a drawing that waits instead of computing is ended here.
inline constexpr uint32_t PDF_PAGE_WALL_SECONDS = 60;
// A whole PDF: once its pages have taken a minute, each further page has two processor
// seconds, still many times a dense page's need, so that a file of many pages made slow
// ends in minutes, not hours: 40 such pages take at most the minute, the 20 s of the page
// that passed it, and 2 s (and the second the processor limit allows past) for each page
// left, about three minutes where they took 40 x 20 s.
inline constexpr uint32_t PDF_FILE_SECONDS = 60;
inline constexpr uint32_t PDF_LATE_PAGE_SECONDS = 2;

// The ONNX Runtime library that runs the recognition models. The shipped one is 45 MB.
inline constexpr uint64_t RUNTIME_LIBRARY_BYTES = 512 * MIB;

// The manifest of a piano sample bank, a JSON list of a few hundred samples (under 1 MB), and
// one sample file of the bank (a few seconds of recorded audio, a few MB).
inline constexpr uint64_t BANK_MANIFEST_BYTES = 16 * MIB;
inline constexpr uint64_t BANK_SAMPLE_BYTES = 256 * MIB;

// An external sample file that a synthesizer scene names, hashed as it is read: a long
// multichannel recording stays well under 1 GB.
inline constexpr uint64_t SCENE_ASSET_BYTES = 4096 * MIB;

// The program's own small files: the preferences (a few lines of JSON) and the interface
// state the window keeps between runs (a few KB).
inline constexpr uint64_t PREFERENCES_BYTES = 1 * MIB;
inline constexpr uint64_t INTERFACE_STATE_BYTES = 16 * MIB;

// Whole megabytes (MiB) of a limit, for the texts that name it.
constexpr uint64_t megabytes(uint64_t bytes) {
    return bytes / MIB;
}

} // namespace base_core::input_limits
