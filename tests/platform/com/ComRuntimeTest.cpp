/*
 * Tests the in-process COM runtime: reference counting and QueryInterface of TComObject, the
 * ComPtr smart pointer, connection points with their sink limit and lifetime, the enumerators, the
 * class registry with its providers, and activation on the local and registered hosts. TFooBar
 * implements IFoo and IBar directly and IBaz on request, TSink counts notifications, and TSource
 * owns one connection point for ISink. ActivationTest registers classes and hosts on process-wide
 * state and undoes them in TearDown, so each test starts from the same hosts.
 */
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComBase.h"
#include "platform/com/Connection.h"
#include "platform/system/HostInfo.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <type_traits>

namespace {

struct IFoo : IUnknown
{
    // Each test interface carries its own fixed Iid, which QueryInterface compares against.
    static constexpr IID Iid{0x6A1C0001, 0x1111, 0x4000, 0x80, 0x00, 0, 0, 0, 0, 0, 1};
    virtual int Foo() = 0;
};

struct IBar : IUnknown
{
    static constexpr IID Iid{0x6A1C0002, 0x1111, 0x4000, 0x80, 0x00, 0, 0, 0, 0, 0, 2};
    virtual int Bar() = 0;
};

struct IBaz : IUnknown
{
    static constexpr IID Iid{0x6A1C0003, 0x1111, 0x4000, 0x80, 0x00, 0, 0, 0, 0, 0, 3};
    virtual int Baz() = 0;
};

struct ISink : IUnknown
{
    static constexpr IID Iid{0x6A1C0004, 0x1111, 0x4000, 0x80, 0x00, 0, 0, 0, 0, 0, 4};
    virtual void Notify() = 0;
};

// Implements IFoo and IBar; answers IBaz only through QueryExtra when asked to.
class TFooBar : public TComObject<IFoo, IBar>
{
public:
    // When destroyed is given, the destructor sets it, so a test sees exactly when the last
    // reference went. answerBaz turns on the IBaz answer.
    explicit TFooBar(bool *destroyed = nullptr, bool answerBaz = false)
        : m_Destroyed(destroyed), m_AnswerBaz(answerBaz)
    {
    }
    ~TFooBar() override
    {
        if (m_Destroyed)
            *m_Destroyed = true;
    }
    int Foo() override { return 1; }
    int Bar() override { return 2; }

private:
    // TBaz is an embedded member whose IUnknown methods forward to the owner. Its references
    // therefore count on the owner, and asking it for IUnknown gives the owner's identity.
    struct TBaz : IBaz
    {
        TFooBar *Owner = nullptr;
        HRESULT QueryInterface(const IID &iid, void **object) override
        {
            return Owner->QueryInterface(iid, object);
        }
        ULONG AddRef() override { return Owner->AddRef(); }
        ULONG Release() override { return Owner->Release(); }
        int Baz() override { return 3; }
    };
    // The override answers IBaz only when enabled; for any other iid it returns nullptr, and the
    // query fails. Owner is set before the pointer is handed out, so the forwarding methods always
    // have an owner.
    void *QueryExtra(const IID &iid) override
    {
        if (!m_AnswerBaz || iid != IBaz::Iid)
            return nullptr;
        m_Baz.Owner = this;
        return static_cast<IBaz *>(&m_Baz);
    }

    bool *m_Destroyed;
    bool m_AnswerBaz;
    TBaz m_Baz;
};

class TSink : public TComObject<ISink>
{
public:
    explicit TSink(bool *destroyed = nullptr) : m_Destroyed(destroyed) {}
    ~TSink() override
    {
        if (m_Destroyed)
            *m_Destroyed = true;
    }
    void Notify() override
    {
        // Calls is counted before OnNotify runs, so a callback already sees its own call counted.
        ++Calls;
        if (OnNotify)
            OnNotify();
    }
    int Calls = 0;
    std::function<void()> OnNotify;

private:
    bool *m_Destroyed;
};

// A container with one connection point for ISink that allows two sinks.
class TSource : public TComObject<IConnectionPointContainer>
{
public:
    // The point is created with this container and a limit of two sinks. Detach in the destructor
    // cuts the point loose, and the test of a point outliving its container shows the sinks are
    // then let go.
    TSource() : m_Point(MakeCom<TConnectionPoint<ISink>>(this, 2)) {}
    ~TSource() override { m_Point->Detach(); }
    HRESULT EnumConnectionPoints(ComPtr<IEnumConnectionPoints> &points) override
    {
        // The enumerator gets its own list holding the one point, so enumerated points are the
        // container's own object.
        points = MakeCom<TEnumConnectionPoints>(std::vector<ComPtr<IConnectionPoint>>{m_Point});
        return S_OK;
    }
    HRESULT FindConnectionPoint(const IID &iid, ComPtr<IConnectionPoint> &point) override
    {
        // The out pointer is cleared first, so a failed lookup leaves the caller holding nothing.
        point.Reset();
        if (iid != ISink::Iid)
            return CONNECT_E_NOCONNECTION;
        point = m_Point;
        return S_OK;
    }
    void Fire()
    {
        // A sink that unadvises itself inside Notify is expected to stay alive until the call
        // returns, which this loop over Sinks() relies on.
        for (const ComPtr<ISink> &sink : m_Point->Sinks())
            sink->Notify();
    }
    TConnectionPoint<ISink> &Point() { return *m_Point; }

private:
    ComPtr<TConnectionPoint<ISink>> m_Point;
};

// Returns the raw pointer with the reference QueryInterface added, or nullptr with the failing hr;
// a caller must Release each pointer it gets.
template <class I> I *Query(IUnknown *object, HRESULT &hr)
{
    void *raw = nullptr;
    hr = object->QueryInterface(I::Iid, &raw);
    return static_cast<I *>(raw);
}

TEST(ComObjectTest, TheLastReleaseDeletesTheObject)
{
    bool destroyed = false;
    // MakeCom starts the count at 1, held by object.
    ComPtr<TFooBar> object = MakeCom<TFooBar>(&destroyed);
    EXPECT_EQ(object->RefCount(), 1u);
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_FALSE(destroyed);
    {
        // The copy into ComPtr<IFoo> adds the second reference; resetting object then leaves the
        // copy as the only one until the block ends.
        ComPtr<IFoo> second = object;
        EXPECT_EQ(object->RefCount(), 2u);
        object.Reset();
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed);
}

TEST(ComObjectTest, QueryInterfaceAnswersEveryInterfaceWithOneIdentity)
{
    bool destroyed = false;
    ComPtr<TFooBar> object = MakeCom<TFooBar>(&destroyed, true);
    IFoo *foo = object.Get();
    HRESULT hr = E_FAIL;

    IBar *bar = Query<IBar>(foo, hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(bar->Bar(), 2);
    IFoo *fooAgain = Query<IFoo>(bar, hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(fooAgain, foo);
    EXPECT_EQ(fooAgain->Foo(), 1);
    IUnknown *fromFoo = Query<IUnknown>(foo, hr);
    IUnknown *fromBar = Query<IUnknown>(bar, hr);
    EXPECT_EQ(fromFoo, fromBar);
    IBaz *baz = Query<IBaz>(bar, hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(baz->Baz(), 3);
    EXPECT_EQ(Query<IUnknown>(baz, hr), fromFoo);
    // Seven references: object's own, plus six successful queries (bar, fooAgain, fromFoo,
    // fromBar, baz, and the IUnknown asked of baz).
    EXPECT_EQ(object->RefCount(), 7u);
    // fromFoo is released twice, because the query of baz for IUnknown returned that same pointer
    // with its own reference. Six releases bring the count back to 1.
    for (IUnknown *reference : {static_cast<IUnknown *>(bar), static_cast<IUnknown *>(fooAgain),
                                fromFoo, fromBar, static_cast<IUnknown *>(baz), fromFoo})
        reference->Release();
    EXPECT_EQ(object->RefCount(), 1u);

    // raw starts non-null, so the test can see a failed query clear the out pointer.
    void *raw = &hr;
    EXPECT_EQ(foo->QueryInterface(ISink::Iid, &raw), E_NOINTERFACE);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(foo->QueryInterface(IFoo::Iid, nullptr), E_POINTER);
    // This fresh TFooBar was made without answerBaz, so IBaz is refused; the temporary is freed at
    // the end of the statement.
    EXPECT_EQ(MakeCom<TFooBar>()->QueryInterface(IBaz::Iid, &raw), E_NOINTERFACE);
    EXPECT_EQ(object->RefCount(), 1u);
    object.Reset();
    EXPECT_TRUE(destroyed);
}

TEST(ComPtrTest, CopiesCountMovesDoNot)
{
    bool destroyed = false;
    ComPtr<TFooBar> object = MakeCom<TFooBar>(&destroyed);
    ComPtr<TFooBar> copy = object;
    EXPECT_EQ(object->RefCount(), 2u);
    // Moving hands the reference over and leaves copy empty, so the count stays 2.
    ComPtr<TFooBar> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(moved, object);
    EXPECT_EQ(object->RefCount(), 2u);
    moved = moved; // self-assignment keeps the reference
    EXPECT_EQ(object->RefCount(), 2u);
    moved = nullptr;
    EXPECT_EQ(object->RefCount(), 1u);

    ComPtr<TFooBar> other = MakeCom<TFooBar>();
    // other's own object is released and freed, and object gains the reference: 2.
    other = object; // releases the other object, references this one
    EXPECT_EQ(object->RefCount(), 2u);

    // Detach hands out the raw pointer together with its reference, so the count is unchanged
    // while no ComPtr holds it.
    TFooBar *raw = object.Detach();
    EXPECT_FALSE(object);
    // Attach takes that reference over without adding one: 2, held by other and attached.
    ComPtr<TFooBar> attached = ComPtr<TFooBar>::Attach(raw);
    EXPECT_EQ(attached->RefCount(), 2u);
    other.Reset();
    attached.Reset();
    EXPECT_TRUE(destroyed);
}

TEST(ComPtrTest, AsQueriesAndConversionsOnlyGoUpwards)
{
    ComPtr<IFoo> foo = MakeCom<TFooBar>();
    ComPtr<IBar> bar;
    // A successful As queries the object and stores the result in the target.
    EXPECT_EQ(foo.As(bar), S_OK);
    EXPECT_EQ(bar->Bar(), 2);
    EXPECT_EQ(AsUnknown(foo), AsUnknown(bar));
    // The second As releases the reference bar held before storing the new one, so the count stays
    // at 2: foo and bar.
    EXPECT_EQ(foo.As(bar), S_OK); // replaces the reference it held
    EXPECT_EQ(static_cast<TFooBar *>(foo.Get())->RefCount(), 2u);

    // A failed query gives an empty pointer.
    ComPtr<ISink> sink = bar.As<ISink>();
    EXPECT_FALSE(sink);
    ComPtr<IBar> kept = bar;
    EXPECT_EQ(foo.As(kept), S_OK);
    // As on an empty pointer fails with E_POINTER and still clears the target.
    EXPECT_EQ(ComPtr<IFoo>().As(kept), E_POINTER);
    EXPECT_FALSE(kept);

    // Asking a pointer for its own interface into itself keeps the object.
    ComPtr<IUnknown> unknown = AsUnknown(foo);
    EXPECT_EQ(unknown.As(unknown), S_OK);
    EXPECT_EQ(unknown, AsUnknown(bar));

    // Implicit conversion goes from an implementation to its interface and from a derived to a
    // base interface.
    static_assert(std::is_convertible_v<ComPtr<TFooBar>, ComPtr<IFoo>>);
    static_assert(std::is_convertible_v<ComPtr<TEnumString>, ComPtr<IEnumString>>);
    // A downcast needs QueryInterface; a plain conversion would reinterpret the object.
    static_assert(!std::is_constructible_v<ComPtr<IFoo>, ComPtr<IUnknown>>);
    static_assert(!std::is_constructible_v<ComPtr<IFoo>, ComPtr<IBar>>);
}

// Advise refuses an object without ISink and a null sink, and refuses a third sink past the limit
// of two. Cookies of accepted sinks are non-zero and distinct, and an unknown or already used
// cookie is refused by Unadvise.
TEST(ConnectionPointTest, AdviseChecksTheSinkAndTheLimit)
{
    ComPtr<TSource> source = MakeCom<TSource>();
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(source->FindConnectionPoint(ISink::Iid, point), S_OK);
    EXPECT_EQ(source->FindConnectionPoint(IFoo::Iid, point), CONNECT_E_NOCONNECTION);
    EXPECT_FALSE(point);
    ASSERT_EQ(source->FindConnectionPoint(ISink::Iid, point), S_OK);

    IID iid;
    EXPECT_EQ(point->GetConnectionInterface(iid), S_OK);
    EXPECT_EQ(iid, ISink::Iid);
    ComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(point->GetConnectionPointContainer(container), S_OK);
    EXPECT_EQ(AsUnknown(container), AsUnknown(source));

    ComPtr<TSink> first = MakeCom<TSink>(), second = MakeCom<TSink>();
    DWORD cookie1 = 0, cookie2 = 0, cookie3 = 77;
    // The temporary TFooBar lacks ISink; cookie3 starts at 77 to show that a refusal writes 0.
    EXPECT_EQ(point->Advise(AsUnknown(MakeCom<TFooBar>()).Get(), cookie3), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie3, 0u);
    EXPECT_EQ(point->Advise(nullptr, cookie3), E_POINTER);
    ASSERT_EQ(point->Advise(first.Get(), cookie1), S_OK);
    ASSERT_EQ(point->Advise(second.Get(), cookie2), S_OK);
    EXPECT_NE(cookie1, 0u);
    EXPECT_NE(cookie1, cookie2);
    EXPECT_EQ(point->Advise(MakeCom<TSink>().Get(), cookie3), CONNECT_E_ADVISELIMIT);
    // 2: the test's pointer plus the reference the point took.
    EXPECT_EQ(first->RefCount(), 2u); // the point holds the sink

    source->Fire();
    EXPECT_EQ(first->Calls, 1);
    EXPECT_EQ(second->Calls, 1);

    EXPECT_EQ(point->Unadvise(cookie2 + 100), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(cookie1), S_OK);
    EXPECT_EQ(point->Unadvise(cookie1), CONNECT_E_NOCONNECTION);
    // Unadvise released the point's reference, leaving only the test's.
    EXPECT_EQ(first->RefCount(), 1u);
    source->Fire();
    EXPECT_EQ(first->Calls, 1);
    EXPECT_EQ(second->Calls, 2);
    DWORD cookie4 = 0;
    // The freed slot takes a new sink under the limit again, with a cookie other than the freed
    // one.
    EXPECT_EQ(point->Advise(MakeCom<TSink>().Get(), cookie4), S_OK); // room again
    EXPECT_NE(cookie4, cookie1);
}

// The enumerator lists the single point: Next(2) yields one and S_FALSE, and the clone, still at
// the start, yields the same object. A sink advised through it receives Fire, so it is the
// container's point.
TEST(ConnectionPointTest, TheEnumeratedPointsAreTheContainersOwn)
{
    ComPtr<TSource> source = MakeCom<TSource>();
    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(source->EnumConnectionPoints(points), S_OK);
    ComPtr<IEnumConnectionPoints> copy;
    ASSERT_EQ(points->Clone(copy), S_OK);
    std::vector<ComPtr<IConnectionPoint>> found;
    // Next appends to found rather than replacing it, hence the sizes 1 and 2 below.
    EXPECT_EQ(points->Next(2, found), S_FALSE);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(points->Next(1, found), S_FALSE);
    EXPECT_EQ(copy->Next(1, found), S_OK) << "a clone keeps its own position";
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].Get(), found[0].Get());

    ComPtr<TSink> sink = MakeCom<TSink>();
    DWORD cookie = 0;
    ASSERT_EQ(found[0]->Advise(sink.Get(), cookie), S_OK);
    source->Fire();
    EXPECT_EQ(sink->Calls, 1);
}

// The sink's only remaining reference is the point's when it unadvises itself inside Notify; it
// must live until the callback returns and be freed just after.
TEST(ConnectionPointTest, ASinkThatUnadvisesDuringItsCallbackLivesUntilTheCallReturns)
{
    ComPtr<TSource> source = MakeCom<TSource>();
    bool destroyed = false, aliveAfterUnadvise = false;
    DWORD cookie = 0;
    {
        ComPtr<TSink> sink = MakeCom<TSink>(&destroyed);
        TSink *raw = sink.Get();
        // raw is captured by value because the ComPtr named sink is gone when the callback runs.
        sink->OnNotify = [&, raw] {
            EXPECT_EQ(source->Point().Unadvise(cookie), S_OK);
            aliveAfterUnadvise = !destroyed && raw->Calls == 1;
        };
        ASSERT_EQ(source->Point().Advise(sink.Get(), cookie), S_OK);
    } // only the connection point holds the sink now
    EXPECT_FALSE(destroyed);
    source->Fire();
    EXPECT_TRUE(aliveAfterUnadvise);
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(source->Point().HasSinks());
}

// The point is still referenced after its container is freed: the sink is freed with the
// container, and asking the point for its container gives E_UNEXPECTED and an empty pointer.
TEST(ConnectionPointTest, APointOutlivingItsContainerLetsGoOfItsSinks)
{
    bool sinkDestroyed = false;
    ComPtr<IConnectionPoint> point;
    {
        ComPtr<TSource> source = MakeCom<TSource>();
        ASSERT_EQ(source->FindConnectionPoint(ISink::Iid, point), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(MakeCom<TSink>(&sinkDestroyed).Get(), cookie), S_OK);
    }
    EXPECT_TRUE(sinkDestroyed);
    ComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(point->GetConnectionPointContainer(container), E_UNEXPECTED);
    EXPECT_FALSE(container);
}

// Next(0) succeeds with nothing. Next and Skip return S_FALSE when fewer items are left than
// asked, and Next appends to out. Reset goes back to the start. Clone copies the current position
// and then moves on its own: after Reset and Skip(1) the clone yields b and c.
TEST(EnumeratorTest, NextSkipResetAndCloneFollowTheEnumeratorRules)
{
    ComPtr<IEnumString> strings = MakeCom<TEnumString>(std::vector<QString>{"a", "b", "c"});
    std::vector<QString> out;
    EXPECT_EQ(strings->Next(0, out), S_OK);
    EXPECT_EQ(strings->Next(2, out), S_OK);
    EXPECT_EQ(out, (std::vector<QString>{"a", "b"}));
    EXPECT_EQ(strings->Next(2, out), S_FALSE); // appends the one that is left
    EXPECT_EQ(out, (std::vector<QString>{"a", "b", "c"}));
    EXPECT_EQ(strings->Next(1, out), S_FALSE);
    EXPECT_EQ(out.size(), 3u);

    EXPECT_EQ(strings->Reset(), S_OK);
    EXPECT_EQ(strings->Skip(1), S_OK);
    ComPtr<IEnumString> clone;
    ASSERT_EQ(strings->Clone(clone), S_OK);
    out.clear();
    EXPECT_EQ(clone->Next(5, out), S_FALSE); // the clone starts where the original was
    EXPECT_EQ(out, (std::vector<QString>{"b", "c"}));
    out.clear();
    EXPECT_EQ(strings->Next(1, out), S_OK); // and moves on its own
    EXPECT_EQ(out, std::vector<QString>{"b"});
    // Exactly one item is left, so Skip(1) still succeeds and the next Skip(1) fails.
    EXPECT_EQ(strings->Skip(1), S_OK); // exactly the rest
    EXPECT_EQ(strings->Skip(1), S_FALSE);
    EXPECT_EQ(strings->Reset(), S_OK);
    EXPECT_EQ(strings->Skip(4), S_FALSE);
    EXPECT_EQ(strings->Next(1, out), S_FALSE);

    const GUID id = CreateGUID();
    ComPtr<IEnumGUID> guids = MakeCom<TEnumGUID>(std::vector<GUID>{id});
    std::vector<GUID> ids;
    EXPECT_EQ(guids->Next(1, ids), S_OK);
    EXPECT_EQ(guids->Next(1, ids), S_FALSE);
    EXPECT_EQ(ids, std::vector<GUID>{id});
    EXPECT_TRUE(guids.As<IUnknown>());
}

// Builds a TClassInfo with the fourth field left empty and an optional factory.
TClassInfo ClassInfo(const CLSID &clsid, const QString &progID, const QString &name = {},
                     TClassFactory factory = {})
{
    return TClassInfo{clsid, progID, name, {}, std::move(factory)};
}

// Registering an existing class id replaces its entry in place, so the order and count stay.
// ProgID lookup ignores case, a replaced ProgID is no longer found, and an empty one finds
// nothing.
TEST(ClassRegistryTest, RegisterReplaceUnregisterAndProviders)
{
    TClassRegistry registry;
    const CLSID a = CreateGUID(), b = CreateGUID(), c = CreateGUID();
    registry.Register(ClassInfo(a, "Vendor.A.1", "A"));
    registry.Register(ClassInfo(b, "Vendor.B.1", "B"));
    registry.Register(ClassInfo(a, "Vendor.A.2", "A2")); // replaces in place
    ASSERT_EQ(registry.Classes().size(), 2u);
    EXPECT_EQ(registry.Classes()[0].ProgID, QStringLiteral("Vendor.A.2"));
    EXPECT_EQ(registry.Find(a)->Name, QStringLiteral("A2"));
    EXPECT_FALSE(registry.FindProgID("Vendor.A.1"));
    EXPECT_EQ(registry.FindProgID("vendor.b.1")->Clsid, b);
    EXPECT_EQ(registry.FindProgID("VENDOR.A.2")->Clsid, a);
    EXPECT_FALSE(registry.FindProgID(""));
    EXPECT_FALSE(registry.Find(c));

    // Providers are asked every time and come after the registered classes; a registered class
    // id hides a provider's class of the same id.
    int calls = 0;
    registry.AddProvider([&] {
        ++calls;
        return std::vector<TClassInfo>{ClassInfo(b, "Gateway.B", "shadowed"),
                                       ClassInfo(c, "Gateway.C", "C")};
    });
    const std::vector<TClassInfo> classes = registry.Classes();
    ASSERT_EQ(classes.size(), 3u);
    EXPECT_EQ(classes[1].Name, QStringLiteral("B"));
    EXPECT_EQ(classes[2].Clsid, c);
    EXPECT_EQ(registry.FindProgID("gateway.c")->Clsid, c);
    EXPECT_FALSE(registry.FindProgID("Gateway.B"));
    // Three calls: Classes and the two ProgID lookups each asked the provider again.
    EXPECT_EQ(calls, 3);

    // Unregister reports whether the class id was registered.
    EXPECT_TRUE(registry.Unregister(a));
    EXPECT_FALSE(registry.Unregister(a));
    EXPECT_FALSE(registry.Find(a));
    EXPECT_TRUE(registry.Unregister(b));
    // With b removed, the provider's class of that id shows through.
    EXPECT_EQ(registry.Find(b)->ProgID, QStringLiteral("Gateway.B")); // no longer hidden
}

// Registrations made on the process-wide hosts, undone after each test.
class ActivationTest : public ::testing::Test
{
protected:
    // LocalHost and the host list belong to the whole process, so each test's local classes and
    // added hosts are removed here.
    void TearDown() override
    {
        for (const CLSID &clsid : m_LocalClasses)
            LocalHost().Classes().Unregister(clsid);
        for (const QString &name : m_Hosts)
            UnregisterHost(name);
    }

    // A class whose factory makes a TFooBar and records the computer name it was given.
    CLSID AddClass(TComHost &host, const QString &progID, bool *destroyed = nullptr)
    {
        // The factory records the computer name it was given and returns a new TFooBar as
        // IUnknown; only classes on LocalHost are remembered for TearDown.
        const CLSID clsid = CreateGUID();
        host.Classes().Register(ClassInfo(clsid, progID, "Test class",
                                          [this, destroyed](const QString &computer, auto &object) {
                                              FactoryCalls.push_back(computer);
                                              object = AsUnknown(MakeCom<TFooBar>(destroyed));
                                              return S_OK;
                                          }));
        if (&host == &LocalHost())
            m_LocalClasses.push_back(clsid);
        return clsid;
    }
    CLSID AddLocalClass(const QString &progID, TClassFactory factory)
    {
        const CLSID clsid = CreateGUID();
        LocalHost().Classes().Register(ClassInfo(clsid, progID, "Test class", std::move(factory)));
        m_LocalClasses.push_back(clsid);
        return clsid;
    }
    TComHost &AddHost(const QString &name)
    {
        m_Hosts.push_back(name);
        return RegisterHost(name);
    }

    std::vector<QString> FactoryCalls;

private:
    std::vector<CLSID> m_LocalClasses;
    std::vector<QString> m_Hosts;
};

TEST_F(ActivationTest, LocalNamesReachThisComputer)
{
    // The empty string, blanks, any case, a "\\" prefix and surrounding blanks all count as this
    // computer; an extra character does not.
    const QString name = HostComputerName();
    ASSERT_FALSE(name.isEmpty());
    const QString localNames[] = {
        "", "  ", name.toUpper(), name.toLower(), "\\\\" + name, " " + name + " "};
    for (const QString &local : localNames) {
        EXPECT_TRUE(IsLocalComputerName(local)) << local.toStdString();
        EXPECT_EQ(FindHost(local), &LocalHost()) << local.toStdString();
    }
    EXPECT_FALSE(IsLocalComputerName(name + "x"));

    // Registering a host under a local name gives this computer, not a shadow of it.
    EXPECT_EQ(&RegisterHost(name.toUpper()), &LocalHost());
    EXPECT_EQ(&RegisterHost(""), &LocalHost());
    UnregisterHost(name);
    EXPECT_EQ(FindHost(name), &LocalHost());

    const CLSID clsid = AddClass(LocalHost(), "Test.Local.1");
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(clsid, CLSCTX_SERVER, IFoo::Iid, object), S_OK);
    for (const QString &local : localNames)
        EXPECT_EQ(CoCreateInstanceEx(clsid, CLSCTX_SERVER, local, IFoo::Iid, object), S_OK);
    ASSERT_TRUE(object);
    EXPECT_EQ(object.As<IFoo>()->Foo(), 1);
    // The factory gets the name as the caller wrote it.
    ASSERT_EQ(FactoryCalls.size(), 7u);
    EXPECT_EQ(FactoryCalls[0], QString());
    EXPECT_EQ(FactoryCalls[3], name.toUpper());
    EXPECT_EQ(FactoryCalls[5], "\\\\" + name);
}

// Host names are compared without case, leading backslashes and surrounding blanks. Adding an
// existing name returns the same host, and Name keeps the name without its backslashes.
TEST_F(ActivationTest, RegisteredHostsAreFoundByNameInAnyForm)
{
    TComHost &plc = AddHost("PLC1");
    EXPECT_EQ(plc.Name(), QStringLiteral("PLC1"));
    EXPECT_EQ(&AddHost("plc1"), &plc);
    EXPECT_EQ(FindHost("\\\\Plc1"), &plc);
    EXPECT_EQ(FindHost(" PLC1 "), &plc);
    EXPECT_EQ(AddHost("\\\\PLC2").Name(), QStringLiteral("PLC2"));
    EXPECT_EQ(FindHost("PLC2"), &AddHost("PLC2"));
    EXPECT_EQ(FindHost("PLC3"), nullptr);
    UnregisterHost("\\\\plc1");
    EXPECT_EQ(FindHost("PLC1"), nullptr);
}

// A class is found only on the host the name reaches. An unknown computer or an unreachable host
// gives RPC_S_SERVER_UNAVAILABLE_HR, and a context of 0 gives E_INVALIDARG.
TEST_F(ActivationTest, ObjectsAreCreatedOnTheHostTheNameReaches)
{
    TComHost &plc = AddHost("PLC1");
    const CLSID remote = AddClass(plc, "Test.Remote.1");
    const CLSID local = AddClass(LocalHost(), "Test.Local.1");

    ComPtr<IUnknown> object;
    ASSERT_EQ(CoCreateInstanceEx(remote, CLSCTX_REMOTE_SERVER, "\\\\plc1", IBar::Iid, object),
              S_OK);
    EXPECT_EQ(object.As<IBar>()->Bar(), 2);
    EXPECT_EQ(FactoryCalls, std::vector<QString>{"\\\\plc1"});

    struct Case
    {
        CLSID clsid;
        QString computer;
        HRESULT result;
    };
    const Case failures[] = {
        {remote, "", REGDB_E_CLASSNOTREG},    // the class lives on PLC1 only
        {local, "PLC1", REGDB_E_CLASSNOTREG}, // and this one here only
        {CreateGUID(), "PLC1", REGDB_E_CLASSNOTREG},
        {remote, "PLC9", RPC_S_SERVER_UNAVAILABLE_HR},
    };
    for (const Case &c : failures) {
        // The out pointer holds a live object before each failure, so the test sees that a failure
        // clears it.
        object = AsUnknown(MakeCom<TFooBar>());
        EXPECT_EQ(CoCreateInstanceEx(c.clsid, CLSCTX_SERVER, c.computer, IFoo::Iid, object),
                  c.result)
            << c.computer.toStdString();
        EXPECT_FALSE(object);
    }
    // None of the failures reached a factory; the only call is the successful remote one.
    EXPECT_EQ(FactoryCalls.size(), 1u);

    plc.SetReachable(false);
    EXPECT_EQ(CoCreateInstanceEx(remote, CLSCTX_SERVER, "PLC1", IFoo::Iid, object),
              RPC_S_SERVER_UNAVAILABLE_HR);
    plc.SetReachable(true);
    EXPECT_EQ(CoCreateInstanceEx(remote, CLSCTX_SERVER, "PLC1", IFoo::Iid, object), S_OK);
    EXPECT_EQ(CoCreateInstanceEx(remote, 0, "PLC1", IFoo::Iid, object), E_INVALIDARG);
}

// The factory's TFooBar lacks ISink: activation returns E_NOINTERFACE and releases the created
// object, which is freed.
TEST_F(ActivationTest, AnObjectWithoutTheInterfaceIsRefusedAndFreed)
{
    bool destroyed = false;
    const CLSID clsid = AddClass(LocalHost(), "Test.Local.1", &destroyed);
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(clsid, CLSCTX_SERVER, ISink::Iid, object), E_NOINTERFACE);
    EXPECT_FALSE(object);
    EXPECT_EQ(FactoryCalls.size(), 1u);
    EXPECT_TRUE(destroyed);
}

// A factory's own HRESULT passes through, and S_OK without an object becomes E_UNEXPECTED. A
// thrown exception becomes CO_E_SERVER_EXEC_FAILURE, and a class registered without a factory
// counts as not registered.
TEST_F(ActivationTest, FactoryFailuresReachTheCaller)
{
    const CLSID denied = AddLocalClass(
        "Test.Denied", [](const QString &, ComPtr<IUnknown> &) { return E_ACCESSDENIED; });
    const CLSID nothing =
        AddLocalClass("Test.Nothing", [](const QString &, ComPtr<IUnknown> &) { return S_OK; });
    const CLSID throwing =
        AddLocalClass("Test.Throwing", [](const QString &, ComPtr<IUnknown> &) -> HRESULT {
            throw std::runtime_error("server failed to start");
        });
    const CLSID noFactory = CreateGUID();
    // Registered directly, so TearDown does not know it, and the class is removed by hand at the
    // end.
    LocalHost().Classes().Register(ClassInfo(noFactory, "Test.NoFactory"));
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(denied, CLSCTX_SERVER, IUnknown::Iid, object), E_ACCESSDENIED);
    EXPECT_EQ(CoCreateInstance(nothing, CLSCTX_SERVER, IUnknown::Iid, object), E_UNEXPECTED);
    EXPECT_EQ(CoCreateInstance(throwing, CLSCTX_SERVER, IUnknown::Iid, object),
              CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(CoCreateInstance(noFactory, CLSCTX_SERVER, IUnknown::Iid, object),
              REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(object);
    LocalHost().Classes().Unregister(noFactory);
}

// ProgIDs are resolved only against LocalHost's classes and without regard to case. A ProgID known
// only on another host, or an empty one, gives CO_E_CLASSSTRING.
TEST_F(ActivationTest, ProgIDsAreLookedUpInTheLocalRegistry)
{
    const CLSID local = AddClass(LocalHost(), "Test.Local.1");
    AddClass(AddHost("PLC1"), "Test.Remote.1");
    // clsid starts as a fresh id so the failed lookup below visibly clears it.
    CLSID clsid = CreateGUID();
    EXPECT_EQ(CLSIDFromProgID("test.LOCAL.1", clsid), S_OK);
    EXPECT_EQ(clsid, local);
    EXPECT_EQ(CLSIDFromProgID("Test.Remote.1", clsid), CO_E_CLASSSTRING);
    EXPECT_TRUE(clsid.isNull());
    EXPECT_EQ(CLSIDFromProgID("", clsid), CO_E_CLASSSTRING);
}

} // namespace
