#pragma once

#include <juce_core/juce_core.h>

class CZRBSearchDB;

// Receives the result of a CZRBSearchDB fetch, on the search thread.
class CZRBSearchDBListener
{
public:
    virtual ~CZRBSearchDBListener() = default;

    // root is the fetched document's root element, or null when the fetch or the parse
    // failed. It stays the search's: a listener that keeps it takes it with
    // search->TakeResultTree(); otherwise it is deleted once every listener returned.
    virtual void OnZRBSearchResultsReturned(CZRBSearchDB* search, juce::XmlElement* root)
    {
        juce::ignoreUnused(search, root);
    }
};
