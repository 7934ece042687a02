// A request header line a user or a caller adds to a job's requests ("Name: value"), checked
// before the engine sends it. The command line's --header, its link files' header= lines and
// the remote control's header option take the one rule.
#pragma once

#include <string>

// A request header line "Name: value": the name a token, the value neither empty nor holding a
// line break or another control character but tab. Range and If-Range are the engine's own and
// are refused. On success AHeader holds the line as it will be sent ("Name: value", blanks
// around the value trimmed).
bool ParseHeaderText(const std::string& AText, std::string& AHeader);
