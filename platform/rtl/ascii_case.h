// Case folding of protocol text (header names and values, algorithm names, host names): only
// the ASCII letters A-Z change, whatever the process's locale, and other bytes stay as they are.
#pragma once

#include <string>
#include <string_view>

std::string LowerAscii(std::string_view AText);
