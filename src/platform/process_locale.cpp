/*
 * Chooses the process locale from the environment and reports the codeset its character type uses.
 */
#include "platform/process_locale.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>

namespace qj {

void InitProcessLocale() {
    std::setlocale(LC_ALL, "");
    const char* ctype = std::setlocale(LC_CTYPE, nullptr);
    if (ctype == nullptr || std::strcmp(ctype, "C") == 0 || std::strcmp(ctype, "POSIX") == 0) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
}

std::string ProcessCodePage() {
    const char* codeset = nl_langinfo(CODESET);
    // An empty or absent codeset falls back to the ASCII name.
    return codeset != nullptr && *codeset != '\0' ? codeset : "ANSI_X3.4-1968";
}

}  // namespace qj
