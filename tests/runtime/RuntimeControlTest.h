// The runtime tests that every backend runs (RuntimeControlTest.cpp, instantiated by each test
// executable for its backend), and the failing steps some of them inject.
#pragma once

#include "acquisition/OPCProgress.h"
#include "database/ADOProgress.h"
#include "platform/system/Exception.h"
#include "support/RuntimeTestSupport.h"

namespace rttest {

// Item resolution that breaks down inside its run, as a failing browse of the address space does.
class TFailingResolution final : public TOPCResolveProgress
{
public:
    void RunModal(const std::function<void()> &) override
    {
        throw Exception(QStringLiteral("Der Namensraum kann nicht durchsucht werden."));
    }
    void SetPhaseBold(TOPCResolvePhase, bool) override {}
    void SetSearchedItem(const QString &) override {}
    void SetCurrentNode(const QString &) override {}
    void NodeVisited(const QString &) override {}
    void SetHourglass(bool) override {}
};

// A catalog check that breaks down once the connection is up, as a failing catalog read does.
class TFailingValidation final : public TQuietADOValidationProgress
{
public:
    void SelectStep(int step, const QString &) override
    {
        if (step == psTables)
            throw Exception(QStringLiteral("Der Katalog kann nicht gelesen werden."));
    }
};

// The document of DocumentText on a scratch database of the backend, its tables created.
class RuntimeDocumentTest : public RuntimeTest
{
protected:
    using RuntimeTest::RuntimeTest;

    void SetUp() override
    {
        RuntimeTest::SetUp();
        if (!HasFatalFailure())
            CreateSchema();
    }
    void StartDocument(int transmitters = 1)
    {
        Start(DocumentText(DocumentConnection(Database()), transmitters));
    }
};

class RuntimeControlTest : public RuntimeDocumentTest,
                           public ::testing::WithParamInterface<TBackend>
{
protected:
    RuntimeControlTest() : RuntimeDocumentTest(GetParam()) {}
};

} // namespace rttest
