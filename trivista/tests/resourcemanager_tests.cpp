// The registry of named resources: lookups count, replacements, and the destruction of whatever is
// still registered (ASan checks that nothing is read once deleted).
#include <Trivista/resourcemanager.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Records its name at deletion.
struct Named : V3D_I_RESOURCE {
    static std::multiset<std::string> deleted;
    std::string label;
    explicit Named(std::string l) : label(std::move(l)) {}
    ~Named() override { deleted.insert(label); }
};
std::multiset<std::string> Named::deleted;

class Manager : public ::testing::Test {
  protected:
    void SetUp() override {
        V3D_RESOURCE_MANAGER::Destroy();
        Named::deleted.clear();
        manager = V3D_RESOURCE_MANAGER::Instance();
    }
    void TearDown() override { V3D_RESOURCE_MANAGER::Destroy(); }
    V3D_RESOURCE_MANAGER* manager = nullptr;
};

TEST_F(Manager, GetCountsUpAndUnknownIsNull) {
    auto* r = new Named("r");
    manager->Add("a", r);
    EXPECT_EQ(r->GetName(), "a");
    EXPECT_EQ(r->GetRefCount(), 1);  // registration does not count
    EXPECT_EQ(manager->Get("a"), r);
    EXPECT_EQ(manager->Get("a"), r);
    EXPECT_EQ(r->GetRefCount(), 3);
    EXPECT_EQ(manager->Get("b"), nullptr);
    manager->Remove("b");  // unknown name: nothing happens
    EXPECT_EQ(r->GetRefCount(), 3);
    EXPECT_EQ(r->Release(), 2);
    EXPECT_EQ(r->Release(), 1);
    EXPECT_EQ(r->Release(), 0);
    EXPECT_EQ(Named::deleted.count("r"), 1u);
    EXPECT_EQ(manager->Get("a"), nullptr);  // its death unregistered it
}

TEST_F(Manager, SecondAddReplacesAndFirstDeathRemovesTheEntry) {
    auto* first = new Named("first");
    auto* second = new Named("second");
    manager->Add("n", first);
    manager->Add("n", second);
    EXPECT_EQ(first->GetName(), "n");
    V3D_I_RESOURCE* got = manager->Get("n");
    EXPECT_EQ(got, second);
    got->Release();
    first->Release();  // removal is by name: the second's entry goes with it
    EXPECT_EQ(manager->Get("n"), nullptr);
    EXPECT_EQ(Named::deleted, std::multiset<std::string>{"first"});
    second->Release();
    EXPECT_EQ(Named::deleted.count("second"), 1u);
}

TEST_F(Manager, RemoveLeavesTheResourceAlive) {
    auto* r = new Named("r");
    manager->Add("a", r);
    manager->Remove("a");
    EXPECT_EQ(manager->Get("a"), nullptr);
    EXPECT_TRUE(Named::deleted.empty());
    r->Release();
    EXPECT_EQ(Named::deleted.count("r"), 1u);
}

TEST_F(Manager, DestructionDeletesEveryRegisteredResource) {
    auto* one = new Named("one");
    auto* two = new Named("two");
    auto* three = new Named("three");
    two->AddRef();
    three->AddRef();
    three->AddRef();
    manager->Add("1", one);
    manager->Add("2", two);
    manager->Add("3", three);
    manager->Add("3bis", three);  // one resource under two names: deleted once, no entry left behind
    V3D_RESOURCE_MANAGER::Destroy();
    EXPECT_EQ(Named::deleted, (std::multiset<std::string>{"one", "two", "three"}));
    manager = V3D_RESOURCE_MANAGER::Instance();
    for (const char* name : {"1", "2", "3", "3bis"}) EXPECT_EQ(manager->Get(name), nullptr) << name;
}

TEST_F(Manager, ResourceDyingWithoutManagerMakesNone) {
    auto* r = new Named("late");
    manager->Add("late", r);
    manager->Remove("late");
    V3D_RESOURCE_MANAGER::Destroy();
    r->Release();
    EXPECT_EQ(Named::deleted.count("late"), 1u);
    EXPECT_EQ(V3D_RESOURCE_MANAGER::Existing(), nullptr);
}

}  // namespace
