#include "online/CZRBSearchXmlTree.h"

CZRBSearchXmlTree::CZRBSearchXmlTree(int identifier)
    : juce::Thread("CZRBSearchXmlTree"), m_iIdentifier(identifier)
{
}

// A subclass stops its thread in its own destructor, while its run() still exists.
CZRBSearchXmlTree::~CZRBSearchXmlTree() = default;

juce::CriticalSection* CZRBSearchXmlTree::ObtainCriticalSection()
{
    return &m_csLock;
}
