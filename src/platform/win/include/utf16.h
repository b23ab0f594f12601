// UTF-16 text (the platform's wide strings: paths and names) to UTF-8 for the system's own
// calls. Strict: an unpaired surrogate gives nothing, so a wide path that is not valid UTF-16
// never opens some other file. A null pointer gives nothing too.
#pragma once

#include <optional>
#include <string>

std::optional<std::string> Utf16ToUtf8(const char16_t* text);
