#pragma once

// Listener of CZRBSearchXmlTree; subclasses of the search define what they report.
class CZRBSearchXmlTreeListener
{
public:
    virtual ~CZRBSearchXmlTreeListener() = default;
};
