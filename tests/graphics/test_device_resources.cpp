// The device-resource list: owners release newest first and restore oldest
// first, a failing restore is reported without skipping the others, and the
// list refuses duplicates, null and more owners than it holds.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "engine/graphics/device_resources.h"

using namespace pusher_engine;

namespace {

// Checks the order and error handling of the device-resource list with fake owners that write to a
// shared log. Release<N> and Restore<N> append entries such as "release 2", and the tests compare
// the whole log, so a missing, extra or misplaced call fails. Registrations outlast a test case,
// so ListFixture resets the log before each one and removes the three owners after it.
std::vector<std::string> g_calls;
int g_failingRestore = -1;  // which owner's restore fails (-1: none)

// The number is a template argument, so each owner gets its own plain function without captured
// state.
template <int N>
int Release() {
    g_calls.push_back("release " + std::to_string(N));
    return 0;
}

template <int N>
int Restore() {
    g_calls.push_back("restore " + std::to_string(N));
    // The call is logged before this point, so a failing restore still shows up in the order.
    return N == g_failingRestore ? -1 : 0;
}

const DeviceResourceOwner kOwner0{"zero", Release<0>, Restore<0>};
const DeviceResourceOwner kOwner1{"one", Release<1>, Restore<1>};
const DeviceResourceOwner kOwner2{"two", Release<2>, Restore<2>};

struct ListFixture {
    ListFixture() {
        g_calls.clear();
        g_failingRestore = -1;
    }
    ~ListFixture() {
        // Removes all three whether or not the test added them, which also covers a test stopped
        // early by a REQUIRE.
        for (const DeviceResourceOwner* owner : {&kOwner0, &kOwner1, &kOwner2}) RemoveDeviceResourceOwner(owner);
    }
};

}  // namespace

TEST_CASE_FIXTURE(ListFixture, "owners release in reverse order and restore in order of registration") {
    REQUIRE(AddDeviceResourceOwner(&kOwner0) == 0);
    REQUIRE(AddDeviceResourceOwner(&kOwner1) == 0);
    REQUIRE(AddDeviceResourceOwner(&kOwner2) == 0);
    ReleaseDeviceResources();
    CHECK(RestoreDeviceResources() == 0);
    CHECK(g_calls == std::vector<std::string>{"release 2", "release 1", "release 0", "restore 0", "restore 1",
                                              "restore 2"});
}

TEST_CASE_FIXTURE(ListFixture, "a failing restore makes the walk report -1 but every owner is still restored") {
    g_failingRestore = 1;
    REQUIRE(AddDeviceResourceOwner(&kOwner0) == 0);
    REQUIRE(AddDeviceResourceOwner(&kOwner1) == 0);
    REQUIRE(AddDeviceResourceOwner(&kOwner2) == 0);
    CHECK(RestoreDeviceResources() == -1);
    CHECK(g_calls == std::vector<std::string>{"restore 0", "restore 1", "restore 2"});
}

TEST_CASE_FIXTURE(ListFixture, "a removed owner is no longer called; the rest keep their order") {
    REQUIRE(AddDeviceResourceOwner(&kOwner0) == 0);
    REQUIRE(AddDeviceResourceOwner(&kOwner1) == 0);
    REQUIRE(AddDeviceResourceOwner(&kOwner2) == 0);
    RemoveDeviceResourceOwner(&kOwner1);
    RemoveDeviceResourceOwner(&kOwner1);  // a second removal changes nothing
    ReleaseDeviceResources();
    CHECK(g_calls == std::vector<std::string>{"release 2", "release 0"});
}

TEST_CASE_FIXTURE(ListFixture, "the list refuses a duplicate, null and an owner past its capacity") {
    REQUIRE(AddDeviceResourceOwner(&kOwner0) == 0);
    CHECK(AddDeviceResourceOwner(&kOwner0) == -1);
    CHECK(AddDeviceResourceOwner(nullptr) == -1);

    // Fill the list up with distinct owners; one more is refused.
    std::vector<DeviceResourceOwner> fillers(kDeviceResourceOwnerCapacity);
    // Starts at 1 for kOwner0. With capacity C, C fillers are offered and C - 1 fit, so the last
    // is refused and the count ends at C.
    int added = 1;
    for (DeviceResourceOwner& filler : fillers) {
        filler = DeviceResourceOwner{"filler", Release<9>, Restore<9>};
        if (AddDeviceResourceOwner(&filler) == 0) ++added;
    }
    CHECK(added == kDeviceResourceOwnerCapacity);
    // Has to happen before `fillers` is destroyed, since the owners were registered by address.
    for (DeviceResourceOwner& filler : fillers) RemoveDeviceResourceOwner(&filler);
    CHECK(AddDeviceResourceOwner(&kOwner1) == 0);  // room again once they are gone
}
