// The subcommands of framewell-host. Each returns the process exit status: 0 success, 1 a
// failure of the plug-in or a movie, 2 wrong arguments. Messages go to stderr, results to
// stdout.
#pragma once

#include <cstdint>
#include <string>

#include "Options.h"

namespace host {

int RunCommand(const Options& options);

// Frame statistics of one player, kept on the scripting thread from the frame number that
// GetLastFrameUploaded reports after each engine frame.
//   uploaded: times a new frame reached the texture;
//   late:     movie frames that never reached it because a later one came first;
//   repeated: engine frames at which the texture still showed a frame although the movie's
//             clock had passed the end of the next one (more than one frame behind).
struct FrameStats {
  std::int64_t uploaded = 0;
  std::int64_t late = 0;
  std::int64_t repeated = 0;
  std::int32_t shown = -1;  // last frame number seen in the texture

  // `uploadedFrame` from GetLastFrameUploaded; `dueFrame` the frame the movie clock is at
  // (-1 when not playing or at the end).
  void Observe(std::int32_t uploadedFrame, std::int64_t dueFrame);
};

// "3.4 MiB" style.
std::string FormatBytes(double bytes);

}  // namespace host
