#pragma once

#include <string>
#include <string_view>

namespace brindlemark {

// Windows names are UTF-16 and may hold unpaired surrogates; the engine's texts are bytes. These
// convert between the two without loss: a text is UTF-8 where the UTF-16 is well formed, and an
// unpaired surrogate is written as the three bytes that UTF-8 would give its code point (WTF-8),
// so that every name read from the file system is found again under the text it was given.

// `wide` as WTF-8 bytes.
std::string Utf8FromWide(std::wstring_view wide);

// Appends `wide` to `out` as WTF-8 bytes.
void AppendUtf8FromWide(std::string& out, std::wstring_view wide);

// The UTF-16 of `text`, WTF-8 bytes (UTF-8, and surrogate code points as three bytes each). A
// byte that starts no well-formed sequence becomes U+FFFD, as no text the layer gives out holds
// one.
std::wstring WideFromUtf8(std::string_view text);

}  // namespace brindlemark
