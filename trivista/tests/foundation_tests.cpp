// Exceptions, the assertion, handles and singletons of the engine.
#include <Trivista/exception.h>
#include <Trivista/resourcemanager.h>
#include <Trivista/singleton.h>
#include <Trivista/smartptr.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "exception_message.h"

namespace {

using trivista_testing::MessageOf;

// Compares the complete text of what() for five ways of raising. Four throw directly through the
// macros; the last goes through a real call, so it also shows that Add refuses a null resource.
TEST(Exceptions, MessagesAsTheUserReadsThem) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string message;  // exact text, or a pattern when regex
        bool regex;
    };
    // The two renderer rows expect one text although their arguments differ, so neither argument
    // appears in the message. The last row needs a pattern because its text ends in a number that
    // the test does not fix.
    const Case cases[] = {
        {"unsupported", [] { throw V3D_UNSUPPORTED("abc"); }, "Fonctionnalité non supportée\n\nabc", false},
        {"loading", [] { throw V3D_LOADING_FAILED("a.bmp", "x"); }, "Erreur dans le chargement de a.bmp\n\nx",
         false},
        {"renderer check", [] { throw V3D_RENDERER_EXCEPTION("GL_ARB_multitexture", "CheckExtensions"); },
         "Renderer OpenGL\n\nEchec ....!!!", false},
        {"renderer load", [] { throw V3D_RENDERER_EXCEPTION("glBindBufferARB", "LoadExtension"); },
         "Renderer OpenGL\n\nEchec ....!!!", false},
        {"null resource", [] { V3D_RESOURCE_MANAGER::Instance()->Add("n", nullptr); },
         "Condition non satisfaite\n\nResource != NULL\n\nRivozi3V\\\\ResourceManager \\([0-9]+\\)", true},
    };
    // regex_match has to cover the whole string, so extra text before or after the pattern fails
    // just as it does with EXPECT_EQ.
    for (const Case& c : cases) {
        const std::string got = MessageOf(c.raise);
        if (c.regex)
            EXPECT_TRUE(std::regex_match(got, std::regex(c.message))) << c.name << ": " << got;
        else
            EXPECT_EQ(got, c.message) << c.name;
    }
    // The null resource row created the manager through Instance(), and this keeps it from
    // outliving the test.
    V3D_RESOURCE_MANAGER::Destroy();
}

TEST(Exceptions, EveryOneIsAStdException) {
    try {
        throw V3D_LOADING_FAILED("f", "d");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Erreur dans le chargement de f\n\nd");
    }
    // Built directly with a known number, the assertion shows its layout: the message, a blank
    // line, then the source name with 1234 in brackets.
    const V3D_ASSERT_EXCEPTION a("Rivozi3V\\SmartPtr", 1234, "Condition non satisfaite\n\nm_Data != NULL");
    EXPECT_STREQ(a.what(), "Condition non satisfaite\n\nm_Data != NULL\n\nRivozi3V\\SmartPtr (1234)");
}

// ---- Handles ------------------------------------------------------------------------------------

struct Tracked {
    // Static, because the count is read after the object itself is gone.
    static int deletions;
    // Virtual, so that deleting a DerivedTracked through a Tracked pointer is well defined.
    virtual ~Tracked() { ++deletions; }
};
int Tracked::deletions = 0;
struct DerivedTracked : Tracked {
    int value = 7;
};

struct TestResource : V3D_I_RESOURCE {
    static int deletions;
    ~TestResource() override { ++deletions; }
};
int TestResource::deletions = 0;

// The deletion counters and the manager are shared by the whole process, so they are reset before
// a test, and the manager is also dropped afterwards. Without this the exact counts below would
// depend on test order.
class Handles : public ::testing::Test {
  protected:
    void SetUp() override {
        Tracked::deletions = 0;
        TestResource::deletions = 0;
        V3D_RESOURCE_MANAGER::Destroy();
    }
    void TearDown() override { V3D_RESOURCE_MANAGER::Destroy(); }
};

TEST_F(Handles, ThreeCopiesDestroyedInAnyOrderDeleteOnce) {
    using Handle = SmartPtr<DerivedTracked, CRefCount<Tracked> >;  // policy typed on a base
    // next_permutation stops after the last ordering, so starting from the sorted one is what
    // makes the loop visit all six.
    std::array<int, 3> order{0, 1, 2};
    do {
        Tracked::deletions = 0;
        std::array<std::optional<Handle>, 3> h;
        h[0].emplace(new DerivedTracked);
        h[1].emplace(*h[0]);
        h[2].emplace(*h[1]);
        EXPECT_EQ((*h[2])->value, 7);
        // The first two resets must leave the object alive and the third must delete it, whichever
        // handle goes last, the original or a copy.
        for (int i = 0; i < 3; ++i) {
            h[static_cast<size_t>(order[static_cast<size_t>(i)])].reset();
            EXPECT_EQ(Tracked::deletions, i == 2 ? 1 : 0) << "after " << i + 1 << " handles";
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(Handles, AssignmentKeepsOneCount) {
    using Handle = SmartPtr<Tracked, CRefCount<Tracked> >;
    // On the heap, not in std::optional: GCC 12 at -O2 takes an optional's engaged handle for unset.
    auto a = std::make_unique<Handle>(new Tracked);
    auto b = std::make_unique<Handle>(*a);
    *a = static_cast<Tracked*>(*a);  // the pointer it already holds: nothing changes
    // One handle of two goes. A deletion here would mean that the self-assignment above had lost a
    // count.
    a.reset();
    EXPECT_EQ(Tracked::deletions, 0);
    b.reset();
    EXPECT_EQ(Tracked::deletions, 1);

    Handle c(new Tracked);
    c = new Tracked;  // the old object goes
    EXPECT_EQ(Tracked::deletions, 2);
    Handle d;
    // The third object now has two handles. Emptying c leaves the total at 2, and emptying d
    // raises it to 3.
    d = c;
    c = Handle();
    EXPECT_EQ(Tracked::deletions, 2);
    d = Handle();
    EXPECT_EQ(Tracked::deletions, 3);
}

TEST_F(Handles, ResourceHandleDeletesAFreshResource) {
    {
        SmartPtr<TestResource, CResourceCOM<V3D_I_RESOURCE> > h(new TestResource);
        EXPECT_EQ(h->GetRefCount(), 1);
        SmartPtr<TestResource, CResourceCOM<V3D_I_RESOURCE> > copy(h);
        EXPECT_EQ(h->GetRefCount(), 2);
    }
    EXPECT_EQ(TestResource::deletions, 1);
}

TEST_F(Handles, EmptyHandleDereferenceThrows) {
    SmartPtr<Tracked> h;
    const std::regex expected(
        "Condition non satisfaite\n\nm_Data != NULL\n\nRivozi3V\\\\SmartPtr \\([0-9]+\\)");
    // Both ways of dereferencing must raise the same assertion, whereas the plain conversion to a
    // pointer below just yields null.
    EXPECT_TRUE(std::regex_match(MessageOf([&] { (void)*h; }), expected));
    EXPECT_TRUE(std::regex_match(MessageOf([&] { (void)h.operator->(); }), expected));
    EXPECT_EQ(static_cast<Tracked*>(h), nullptr);
}

// A texture is held by CRefCount handles and also found by name: all of them share the resource's
// own count, so it is deleted once, when the last handle goes (ASan catches a second deletion).
TEST_F(Handles, CountingHandleOnAResourceSharesItsCount) {
    using Texture = SmartPtr<TestResource, CRefCount<TestResource> >;
    V3D_RESOURCE_MANAGER* manager = V3D_RESOURCE_MANAGER::Instance();
    std::optional<Texture> created(new TestResource);
    manager->Add("tex", *created);
    std::optional<Texture> found(static_cast<TestResource*>(manager->Get("tex")));
    std::optional<Texture> copy(*found);
    EXPECT_EQ(static_cast<TestResource*>(*found), static_cast<TestResource*>(*created));
    // The three are created, found and copy. The manager's entry adds nothing, so registering a
    // resource does not keep it alive.
    EXPECT_EQ((*created)->GetRefCount(), 3);
    created.reset();
    found.reset();
    EXPECT_EQ(TestResource::deletions, 0);
    copy.reset();
    EXPECT_EQ(TestResource::deletions, 1);
    // The name goes with the resource, so a later Get returns null and not a dangling pointer.
    EXPECT_EQ(manager->Get("tex"), nullptr);
}

struct Counted : Singleton<Counted> {
    static int made;
    int value = 0;
    Counted() { ++made; }
};
int Counted::made = 0;

TEST(SingletonTest, InstanceAfterDestroyIsNew) {
    // Starts from no instance and a zero count, whatever ran before.
    Counted::Destroy();
    Counted::made = 0;
    EXPECT_EQ(Counted::Existing(), nullptr);
    Counted* first = Counted::Instance();
    first->value = 5;
    EXPECT_EQ(Counted::Instance(), first);
    EXPECT_EQ(Counted::made, 1);
    Counted::Destroy();
    EXPECT_EQ(Counted::Existing(), nullptr);
    // The 5 written to the first instance is gone, which together with made == 2 proves a new
    // object.
    EXPECT_EQ(Counted::Instance()->value, 0);
    EXPECT_EQ(Counted::made, 2);
    Counted::Destroy();
    Counted::Destroy();  // nothing left to delete
}

}  // namespace
