#pragma once

#include "online/CZRBListenerOwner.h"
#include "online/CZRBSearchXmlTreeListener.h"

#include <juce_core/juce_core.h>

// Base of searches that build an XML tree on their own thread; run() is the subclass's.
class CZRBSearchXmlTree
    : public juce::Thread,
      public CZRBListenerOwner<CZRBSearchXmlTreeListener, juce::DummyCriticalSection>
{
public:
    explicit CZRBSearchXmlTree(int identifier);
    ~CZRBSearchXmlTree() override;

    void run() override = 0;

    virtual juce::CriticalSection* ObtainCriticalSection();

    int GetIdentifier() const { return m_iIdentifier; }
    const juce::Uuid& GetUuid() const { return m_uuid; }

protected:
    juce::String m_strSearchText;

private:
    juce::Uuid m_uuid;
    int m_iIdentifier;
    juce::CriticalSection m_csLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CZRBSearchXmlTree)
};
