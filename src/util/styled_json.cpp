/*
 * Renders a Json::Value by one recursive walk of a single-use StyledWriter that appends to one
 * growing string. WriteValue dispatches to WriteObject, WriteArray or ScalarText. A non-empty
 * container opens on the current line after " : " and otherwise on a new indented line, and its
 * closing bracket always starts a new line. Short arrays of scalars go inline, so {"a":[1,2]}
 * gives the lines "{", "   "a" : [ 1, 2 ]" and "}".
 */
#include "util/styled_json.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace qj {
namespace {

constexpr std::size_t kIndentWidth = 3;
constexpr std::size_t kRightMargin = 74;  // a short array of scalars stays on one line below this

std::string DoubleText(double number) {
    if (std::isnan(number)) {
        return "null";
    }
    if (std::isinf(number)) {
        return number < 0 ? "-1e+9999" : "1e+9999";
    }
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", number);
    std::string text(buffer);
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string ScalarText(const Json::Value& value) {
    switch (value.type()) {
    case Json::nullValue:
        return "null";
    case Json::intValue:
        return std::to_string(value.asLargestInt());
    case Json::uintValue:
        return std::to_string(value.asLargestUInt());
    case Json::realValue:
        return DoubleText(value.asDouble());
    case Json::booleanValue:
        return value.asBool() ? "true" : "false";
    case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        // getString gives the bytes between two pointers, so an embedded zero byte stays in the
        // quoted text.
        value.getString(&begin, &end);
        return QuoteJsonString(std::string_view(begin, static_cast<std::size_t>(end - begin)));
    }
    default:
        return {};
    }
}

bool IsContainer(const Json::Value& value) {
    return value.isObject() || value.isArray();
}

class StyledWriter {
public:
    std::string Write(const Json::Value& root) {
        WriteValue(root);
        document_ += '\n';
        // Moving the text out means each StyledWriter serves one Write call only.
        return std::move(document_);
    }

private:
    // A new line at the current indentation, unless the text already stands right after
    // " : " (a member's value continues its line) or at the start of the document.
    void WriteIndent() {
        if (!document_.empty()) {
            const char last = document_.back();
            if (last == ' ') {
                return;
            }
            if (last != '\n') {
                document_ += '\n';
            }
        }
        document_.append(indent_, ' ');
    }

    void WriteWithIndent(std::string_view text) {
        WriteIndent();
        document_ += text;
    }

    void WriteValue(const Json::Value& value) {
        if (value.isObject()) {
            WriteObject(value);
        } else if (value.isArray()) {
            WriteArray(value);
        } else {
            document_ += ScalarText(value);
        }
    }

    void WriteObject(const Json::Value& object) {
        const std::vector<std::string> names = object.getMemberNames();  // byte order of names
        if (names.empty()) {
            document_ += "{}";
            return;
        }
        // After " : ", WriteIndent leaves the brace on the member's line; at the top or inside an
        // array it starts a new indented line.
        WriteWithIndent("{");
        indent_ += kIndentWidth;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const Json::Value& child = object[names[i]];
            WriteWithIndent(QuoteJsonString(names[i]));
            document_ += " : ";
            WriteValue(child);
            if (i + 1 < names.size()) {
                document_ += ',';
            }
        }
        indent_ -= kIndentWidth;
        WriteWithIndent("}");
    }

    void WriteArray(const Json::Value& array) {
        const Json::ArrayIndex size = array.size();
        if (size == 0) {
            document_ += "[]";
            return;
        }
        std::vector<std::string> oneLine;
        // FitsOnOneLine fills oneLine with each element's text while it measures, so the inline
        // form reuses those texts without rendering them twice.
        if (FitsOnOneLine(array, oneLine)) {
            document_ += "[ ";
            for (std::size_t i = 0; i < oneLine.size(); ++i) {
                if (i > 0) {
                    document_ += ", ";
                }
                document_ += oneLine[i];
            }
            document_ += " ]";
            return;
        }
        WriteWithIndent("[");
        indent_ += kIndentWidth;
        for (Json::ArrayIndex i = 0; i < size; ++i) {
            const Json::Value& child = array[i];
            // A scalar element needs WriteWithIndent for its new line; a container child goes
            // through WriteValue, where a non-empty one indents its own opening bracket.
            if (IsContainer(child)) {
                WriteValue(child);
            } else {
                WriteWithIndent(ScalarText(child));
            }
            if (i + 1 < size) {
                document_ += ',';
            }
        }
        indent_ -= kIndentWidth;
        WriteWithIndent("]");
    }

    // An array of scalars (or empty containers) whose one-line form stays under the margin.
    static bool FitsOnOneLine(const Json::Value& array, std::vector<std::string>& texts) {
        // Starts at 4 for "[ " and " ]", plus 2 for each ", ". The size is at least 1 here because
        // WriteArray returns early on an empty array. Elements 10, 20 and 30 give 4 + 4 + 6 = 14.
        std::size_t width = 4 + (array.size() - 1) * 2;
        for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
            const Json::Value& child = array[i];
            if (IsContainer(child) && !child.empty()) {
                return false;
            }
            texts.push_back(IsContainer(child) ? (child.isArray() ? "[]" : "{}") : ScalarText(child));
            width += texts.back().size();
            // The check runs after every element, so measuring stops as soon as a long array
            // reaches 74 or more, which forces the multi-line form.
            if (width >= kRightMargin) {
                return false;
            }
        }
        return true;
    }

    std::string document_;
    std::size_t indent_ = 0;
};

}  // namespace

std::string QuoteJsonString(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    for (const char c : text) {
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\b': quoted += "\\b"; break;
        case '\f': quoted += "\\f"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        default: {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20) {
                quoted += "\\u00";
                quoted += kHex[byte >> 4];
                quoted += kHex[byte & 0x0F];
            } else {
                quoted += c;
            }
        }
        }
    }
    quoted += '"';
    return quoted;
}

std::string WriteStyledJson(const Json::Value& value) {
    return StyledWriter().Write(value);
}

}  // namespace qj
