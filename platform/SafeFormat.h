#pragma once

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <variant>

namespace platform {

// One value for a text used as a format.
class FormatArg {
public:
    FormatArg(int v) : value_(static_cast<std::int64_t>(v)) {}
    FormatArg(long v) : value_(static_cast<std::int64_t>(v)) {}
    FormatArg(long long v) : value_(static_cast<std::int64_t>(v)) {}
    FormatArg(unsigned v) : value_(static_cast<std::uint64_t>(v)) {}
    FormatArg(unsigned long v) : value_(static_cast<std::uint64_t>(v)) {}
    FormatArg(unsigned long long v) : value_(static_cast<std::uint64_t>(v)) {}
    FormatArg(double v) : value_(v) {}
    FormatArg(const QString& v) : value_(v) {}
    FormatArg(const char* v) : value_(QString::fromUtf8(v)) {}

    const auto& value() const { return value_; }

private:
    std::variant<std::int64_t, std::uint64_t, double, QString> value_;
};

// Fills a format text (a language text, say) with values the way printf would, taking only
// %d %i %u %x %X %s %f and %% with flags, width and precision. A conversion that has no
// value of a fitting kind, or any other conversion, stays in the result as written. The
// text never reaches printf. Numbers use the "C" conventions.
QString SafeFormat(const QString& format, std::initializer_list<FormatArg> args);

} // namespace platform
