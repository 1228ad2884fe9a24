#pragma once
// Names of parameterised test cases: a table row's `name` ("ldr pc", "add-with-carry"), with
// every character GoogleTest does not allow in a test name made '_'.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace test_support {

inline std::string CaseName(std::string name) {
  for (char &c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// For INSTANTIATE_TEST_SUITE_P(Prefix, Suite, ValuesIn(kCases), CaseNameOfParam{}).
struct CaseNameOfParam {
  template <class Info>
  std::string operator()(const Info &info) const {
    return CaseName(info.param.name);
  }
};

}  // namespace test_support
