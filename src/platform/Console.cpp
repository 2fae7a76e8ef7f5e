#include "platform/Console.h"

#include <string_view>

namespace platform {
namespace {

// The language of a locale name such as "ja_JP.UTF-8" or "en@quot".
std::string_view languageOf(std::string_view locale) {
    return locale.substr(0, locale.find_first_of("_.@"));
}

bool isCLocale(std::string_view locale) {
    return locale.empty() || locale == "POSIX" || languageOf(locale) == "C";
}

}  // namespace

bool localeVariablesSayJapanese(const std::function<const char*(const char*)>& variable) {
    std::string_view locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = variable(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    if (!isCLocale(locale)) {
        const char* list = variable("LANGUAGE");
        std::string_view languages = list ? list : "";
        while (!languages.empty()) {
            const std::size_t colon = languages.find(':');
            const std::string_view language = languageOf(languages.substr(0, colon));
            if (language == "ja") return true;
            if (language == "en") return false;
            languages = colon == std::string_view::npos ? "" : languages.substr(colon + 1);
        }
    }
    return languageOf(locale) == "ja";
}

}  // namespace platform
