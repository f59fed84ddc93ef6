// engine_test_support.h - helpers of the Windows engine tests: the log's text, and
// child processes of the test program itself (for fatal exits and second instances).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The whole file, or "" when it cannot be read.
std::string ReadFileText(const std::string& path);

// Index just past the last of `pieces` when they all occur in `text` in this order,
// else -1 (the index of the first piece missing is written to *missing).
long FindInOrder(const std::string& text, const std::vector<std::string>& pieces, int* missing = nullptr);

// Runs this test program again with "--no-skip --test-case=<testCase>" in `folder`
// (created when missing), with PUSHER_CHILD set to `role`. Returns the child's
// exit code, or -2 when it could not be started or did not end within timeoutMs
// (it is then killed). The cap only catches a hung child: a loaded machine starts
// processes slowly under Wine, so it is far above any normal run.
long RunTestChild(const std::string& testCase, const std::string& folder, const std::string& role,
                  int timeoutMs = 240000);

// Starts such a child without waiting; returns a process handle (0 on failure).
intptr_t StartTestChild(const std::string& testCase, const std::string& folder, const std::string& role);
long WaitTestChild(intptr_t process, int timeoutMs);

// The PUSHER_CHILD role of this process ("" in the parent).
std::string TestChildRole();
