// The main function of every test suite: GoogleTest's own, but with each failed or skipped
// assertion printed by printf alone. GoogleTest's printer also hands that text to
// OutputDebugString on Windows, which under qemu's user-mode emulation (the i686 suites where
// 32-bit programs cannot run) ends the program in the middle of its tests: one failure would
// hide every test after it, and no test could say it was left out.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

// Forwards every event to GoogleTest's own printer, but prints assertion results itself, in the
// same form ("file:line: Failure" and the message).
class PlainPrinter : public ::testing::TestEventListener {
 public:
  explicit PlainPrinter(::testing::TestEventListener* pInner) : m_pInner(pInner) {}

  void OnTestProgramStart(const ::testing::UnitTest& unit) override { m_pInner->OnTestProgramStart(unit); }
  void OnTestIterationStart(const ::testing::UnitTest& unit, int iteration) override {
    m_pInner->OnTestIterationStart(unit, iteration);
  }
  void OnEnvironmentsSetUpStart(const ::testing::UnitTest& unit) override {
    m_pInner->OnEnvironmentsSetUpStart(unit);
  }
  void OnEnvironmentsSetUpEnd(const ::testing::UnitTest& unit) override {
    m_pInner->OnEnvironmentsSetUpEnd(unit);
  }
  void OnTestSuiteStart(const ::testing::TestSuite& suite) override { m_pInner->OnTestSuiteStart(suite); }
  void OnTestCaseStart(const ::testing::TestCase& suite) override { m_pInner->OnTestCaseStart(suite); }
  void OnTestStart(const ::testing::TestInfo& info) override { m_pInner->OnTestStart(info); }
  void OnTestDisabled(const ::testing::TestInfo& info) override { m_pInner->OnTestDisabled(info); }
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (result.type() == ::testing::TestPartResult::kSuccess) return;
    const char* szKind = result.type() == ::testing::TestPartResult::kSkip ? "Skipped" : "Failure";
    if (result.file_name() != nullptr)
      std::printf("%s:%d: %s\n%s\n", result.file_name(), result.line_number(), szKind, result.message());
    else
      std::printf("%s\n%s\n", szKind, result.message());
    std::fflush(stdout);
  }
  void OnTestEnd(const ::testing::TestInfo& info) override { m_pInner->OnTestEnd(info); }
  void OnTestSuiteEnd(const ::testing::TestSuite& suite) override { m_pInner->OnTestSuiteEnd(suite); }
  void OnTestCaseEnd(const ::testing::TestCase& suite) override { m_pInner->OnTestCaseEnd(suite); }
  void OnEnvironmentsTearDownStart(const ::testing::UnitTest& unit) override {
    m_pInner->OnEnvironmentsTearDownStart(unit);
  }
  void OnEnvironmentsTearDownEnd(const ::testing::UnitTest& unit) override {
    m_pInner->OnEnvironmentsTearDownEnd(unit);
  }
  void OnTestIterationEnd(const ::testing::UnitTest& unit, int iteration) override {
    m_pInner->OnTestIterationEnd(unit, iteration);
  }
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override { m_pInner->OnTestProgramEnd(unit); }

 private:
  std::unique_ptr<::testing::TestEventListener> m_pInner;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
  // Released from the list, GoogleTest's printer belongs to the one that forwards to it.
  ::testing::TestEventListener* pDefault = listeners.Release(listeners.default_result_printer());
  if (pDefault != nullptr) listeners.Append(new PlainPrinter(pDefault));
  return RUN_ALL_TESTS();
}
