// The Windows build has no gettext (the cross tree ships no libintl): every
// catalogue text is the built-in one.
#include "platform/Intl.h"

namespace platform {

std::string TranslateText(const char* /*domain*/, const char* msgid) { return std::string(msgid); }

}  // namespace platform
