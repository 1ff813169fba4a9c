#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Parses a whole XML document held in memory and returns its root element, or null when it
// is not well-formed. Every reader of outside XML goes through here:
// - it parses text, never a file, so a document cannot make the parser read other files
//   through an external DTD;
// - it refuses text that is not valid UTF-8 (not a well-formed document, and JUCE's string
//   functions, "##" replacement among them, give inconsistent results on it);
// - it refuses a document with any processing instruction other than its leading XML
//   declaration: JUCE 7.0.5's parser loops for ever on one that is followed by text inside
//   an element, and none of the documents read here carries one;
// - it refuses a document type declaration with an internal subset, or one not closed: JUCE
//   7.0.5's parser expands the entities declared there without a bound, and one that names
//   itself overflows the stack; none of the documents read here declares any;
// - it refuses an '&' (outside comments and CDATA sections) that does not start a
//   well-formed reference ("&name;", or 1 to 8 digits after "&#" or "&#x" and a ';'):
//   JUCE 7.0.5's parser reads past the end of its text on a reference cut short at the
//   end, and on an unknown name followed by markup.
std::unique_ptr<juce::XmlElement> ParseXmlText(const juce::String& text);
