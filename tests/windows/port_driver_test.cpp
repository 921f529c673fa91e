// The Windows build's choice of I/O-port driver library, run with the folders
// of fake libraries (fake_port_driver.cpp) that tests.cmake sets up: the test
// is told by QV16_EXPECT_DRIVER which library the open must load ("none" when
// it must fail), and WINEPATH puts the case's folder on the PATH.
#include "platform/port_io.h"
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <windows.h>

namespace {

typedef unsigned (*AccessCount)();
typedef unsigned (*PortValue)(unsigned port);

template <typename Call>
Call fake_call(HMODULE lib, const char* name) {
    return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
}

const char* const DRIVER_NAMES[] = {"inpout32.dll", "inpoutx64.dll"};

std::string expected_driver() {
    const char* e = std::getenv("QV16_EXPECT_DRIVER");
    return e ? e : "";
}

TEST(PortDriver, OpensWithTheLibraryOfItsWordSizeOnly) {
    const std::string expected = expected_driver();
    ASSERT_FALSE(expected.empty()) << "QV16_EXPECT_DRIVER is not set";

    const int opened = port_io_open_direct(0x378);
    for (const char* name : DRIVER_NAMES)
        EXPECT_EQ(GetModuleHandleA(name) != nullptr, expected == name) << name;

    if (expected == "none") {
        EXPECT_EQ(opened, -1);
        const std::string why = port_io_open_error();
        EXPECT_NE(why.find("needs an I/O-port driver ("), std::string::npos) << why;
        EXPECT_NE(why.find(sizeof(void*) == 8 ? "(inpoutx64.dll or inpout32.dll)" : "(inpout32.dll)"),
                  std::string::npos)
            << why;
        return;
    }
    ASSERT_EQ(opened, 0) << port_io_open_error();
    HMODULE lib = GetModuleHandleA(expected.c_str());
    ASSERT_NE(lib, nullptr);
    auto accesses = fake_call<AccessCount>(lib, "FakeDriverAccesses");
    auto port     = fake_call<PortValue>(lib, "FakeDriverPort");
    ASSERT_TRUE(accesses && port);

    // The registers at base, base + 1 and base + 2 through the library's calls,
    // many times, so that a call that leaves the stack wrong cannot pass unseen.
    const unsigned before = accesses();
    for (unsigned i = 0; i < 1000; ++i) {
        const uint8_t v = uint8_t(i * 7);
        port_io_write_data(v);
        port_io_write_control(uint8_t(v ^ 0x0F));
        ASSERT_EQ(port_io_read_status(), uint8_t(0x79)) << i;   // never written: its address's low byte
        ASSERT_EQ(port(0x378), v) << i;
        ASSERT_EQ(port(0x37A), uint8_t(v ^ 0x0F)) << i;
    }
    EXPECT_EQ(accesses() - before, 3000u);
    port_io_close();
}

}   // namespace
