// Linked into every test program of a ThreadSanitizer build (framewell_test): the reports that
// ThreadSanitizer cannot get right, whatever TSAN_OPTIONS the run is given.
//
// FFmpeg's libraries are not built with ThreadSanitizer. Its decoder threads hand decoded
// frames and their buffers to the calling thread through C11 atomics, which ThreadSanitizer does
// not see in uninstrumented code, so every buffer freed by the caller looks like a race with
// the decoder thread that allocated it. Races with a frame of our own code on both sides are
// still reported.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:libavcodec.so\n"
         "race:libavutil.so\n";
}
