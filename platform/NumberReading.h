#pragma once

#include <juce_core/juce_core.h>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vt
{
// Stands in for juce::CharacterFunctions::readDoubleValue and String::getDoubleValue, whose exponent
// arithmetic overflows on text from outside ("1e99999999999"). Every number read from a file, a host's
// state or typed text goes through std::from_chars, which rounds correctly and cannot overflow.

// A decimal number at the start of the text, after white space and one optional sign ('+' or '-'), and
// the text after it. Nothing when no number starts there; a number too large for a double reads as
// infinite, one too small as 0.
struct LeadingNumber
{
    double value = 0.0;
    std::string_view rest;
};
std::optional<LeadingNumber> readLeadingNumber (std::string_view text) noexcept;

// The whole text as one decimal number, white space around it allowed; nothing for anything else.
std::optional<double> readWholeNumber (std::string_view text) noexcept;
std::optional<double> readWholeNumber (const juce::String& text);

// The integer at the start of the text (after white space and one optional sign), as the framework's
// getIntValue reads it but without its wrap-around: 0 when no digits start there, clamped to the int range.
int readLeadingInt (const juce::String& text);

// An element's decimal attribute read with readLeadingNumber: the fallback when it is missing, 0 when it
// holds no number (as the framework read it).
double decimalAttribute (const juce::XmlElement& element, const juce::Identifier& name, double fallback);
// An element's integer attribute read with readLeadingInt; the fallback only when it is missing.
int intAttribute (const juce::XmlElement& element, const juce::Identifier& name, int fallback);
} // namespace vt

namespace vt
{
// A parameter's text as shown or typed: the number it starts with, after white space and an optional 'x'
// (a factor), and the word that follows (a unit); no number reads as 0. Takes only the first word after the
// number, so "11.25 kHz" gives 11.25 and "kHz".
struct TextValue
{
    double number = 0.0;
    juce::String unit;
    bool found = false;
};
TextValue readTextValue (const juce::String& text);

// A number clamped to the finite floats, for a parameter to clamp further to its range.
float finiteFloat (double v) noexcept;
// The number of a parameter's text, as readTextValue reads it, as a finite float.
float textToNumber (const juce::String& text);
} // namespace vt
