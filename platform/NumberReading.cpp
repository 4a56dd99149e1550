/*
 * Turns text into numbers without depending on the locale, with defined results for huge, tiny or
 * absent values. readLeadingNumber does the decimal work on top of std::from_chars, and the
 * whole-number, attribute and parameter-text readers build on it. Integers go their own way
 * through readLeadingInt. The text left after a number is a view into the caller's characters, so
 * those must outlive it.
 */
#include "platform/NumberReading.h"
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace vt
{
namespace
{
// A fixed ASCII set, so the bytes of a multi-byte UTF-8 character are not taken for white space,
// whatever the locale.
bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmedStart (std::string_view text) noexcept
{
    while (! text.empty() && isSpace (text.front()))
        text.remove_prefix (1);
    return text;
}

// Of a decimal that std::from_chars found out of a double's range: whether it is too large (else too
// small). Its first significant digit's power of ten plus its exponent is far from 0 either way.
bool isTooLarge (std::string_view number) noexcept
{
    long long integerDigits = 0, leadingFractionZeros = 0;
    bool inFraction = false, significant = false;
    size_t i = 0;
    for (; i < number.size(); ++i)
    {
        const char c = number[i];
        if (c == '.')
            inFraction = true;
        else if (c < '0' || c > '9')
            break;
        else if (! inFraction && (significant || c != '0'))
            significant = true, ++integerDigits;
        else if (inFraction && ! significant && c == '0')
            ++leadingFractionZeros;
        else
            significant = true;
    }
    // The exponent is capped at 2^40 after each digit, so a very long one cannot overflow the
    // arithmetic and still counts as huge.
    long long exponent = 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E'))
    {
        const bool negative = i + 1 < number.size() && number[i + 1] == '-';
        for (size_t j = i + 1; j < number.size(); ++j)
            if (number[j] >= '0' && number[j] <= '9')
                exponent = std::min (exponent * 10 + (number[j] - '0'), (long long) 1 << 40);
        exponent = negative ? -exponent : exponent;
    }
    // In 250e307 the three integer digits give a power of 2, and 2 + 307 = 309 is above 0: too
    // large. In 1e-400 the sum is -400: too small.
    const long long power = integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1);
    return power + exponent > 0;
}
} // namespace

std::optional<LeadingNumber> readLeadingNumber (std::string_view text) noexcept
{
    text = trimmedStart (text);
    bool negative = false;
    // The sign is taken off here because from_chars does not accept a leading plus.
    if (! text.empty() && (text.front() == '+' || text.front() == '-'))
    {
        negative = text.front() == '-';
        text.remove_prefix (1);
    }
    // from_chars takes its own minus sign, so a second sign ("+-1", "--1") must not get through.
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;

    double value = 0.0;
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);
    // from_chars leaves value untouched when out of range but still sets end past the number, so
    // the digits can be examined and the rest is right.
    if (error == std::errc::result_out_of_range)
        value = isTooLarge (text.substr (0, (size_t) (end - text.data()))) ? std::numeric_limits<double>::infinity() : 0.0;
    else if (error != std::errc())
        return std::nullopt;
    return LeadingNumber { negative ? -value : value, text.substr ((size_t) (end - text.data())) };
}

std::optional<double> readWholeNumber (std::string_view text) noexcept
{
    const auto number = readLeadingNumber (text);
    if (! number)
        return std::nullopt;
    // Only white space may follow: "12 " gives 12, while "12 dB" gives nothing.
    for (const char c : number->rest)
        if (! isSpace (c))
            return std::nullopt;
    return number->value;
}

std::optional<double> readWholeNumber (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    return readWholeNumber (std::string_view (utf8, std::strlen (utf8)));
}

int readLeadingInt (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    auto view = trimmedStart (std::string_view (utf8, std::strlen (utf8)));
    bool negative = false;
    if (! view.empty() && (view.front() == '+' || view.front() == '-'))
    {
        negative = view.front() == '-';
        view.remove_prefix (1);
    }
    size_t digits = 0;
    while (digits < view.size() && view[digits] >= '0' && view[digits] <= '9')
        ++digits;
    if (digits == 0)
        return 0;

    // The minus goes back in front so that from_chars reads the signed value itself; a plus is
    // left out, as it would be refused.
    std::string number (negative ? "-" : "");
    number.append (view.substr (0, digits));
    long long value = 0;
    const auto [end, error] = std::from_chars (number.data(), number.data() + number.size(), value);
    // Two stages of clamping: twenty nines do not fit a long long and end here, while -3000000000
    // does fit and is limited to -2147483648 below.
    if (error == std::errc::result_out_of_range)
        return negative ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    if (error != std::errc())
        return 0;
    return (int) juce::jlimit ((long long) std::numeric_limits<int>::min(), (long long) std::numeric_limits<int>::max(), value);
}

// Keeps a missing attribute apart from one without a number: the first gives the fallback, the
// second 0.
double decimalAttribute (const juce::XmlElement& element, const juce::Identifier& name, double fallback)
{
    if (! element.hasAttribute (name.toString()))
        return fallback;
    const auto text = element.getStringAttribute (name);
    const auto* utf8 = text.toRawUTF8();
    const auto number = readLeadingNumber (std::string_view (utf8, std::strlen (utf8)));
    return number ? number->value : 0.0;
}

int intAttribute (const juce::XmlElement& element, const juce::Identifier& name, int fallback)
{
    if (! element.hasAttribute (name.toString()))
        return fallback;
    return readLeadingInt (element.getStringAttribute (name));
}
} // namespace vt

namespace vt
{
// Reads "x 1.5 dB left" as 1.5 with the unit "dB": the x is dropped, the number read, and the
// remainder cut at its first space.
TextValue readTextValue (const juce::String& text)
{
    auto t = text.trim();
    if (t.startsWithIgnoreCase ("x"))
        t = t.substring (1);
    const auto* utf8 = t.toRawUTF8();
    const auto number = readLeadingNumber (std::string_view (utf8, std::strlen (utf8)));
    // from_chars also accepts words such as inf and nan, and too large a number comes back
    // infinite. These count as no number here, so a parameter does not receive them.
    if (! number || ! std::isfinite (number->value))
        return {};
    const auto rest = juce::String::fromUTF8 (number->rest.data(), (int) number->rest.size()).trim();
    return { number->value, rest.upToFirstOccurrenceOf (" ", false, false), true };
}

// Converting a double beyond float's range is undefined, so it is limited first: 1e300 becomes the
// largest float, about 3.4e38.
float finiteFloat (double v) noexcept
{
    return (float) juce::jlimit (-(double) std::numeric_limits<float>::max(), (double) std::numeric_limits<float>::max(), v);
}

float textToNumber (const juce::String& text)
{
    return finiteFloat (readTextValue (text).number);
}
} // namespace vt
