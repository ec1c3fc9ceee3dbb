// The benchmarks' options: each --name VALUE, a number within its range or a text, read as GNU
// programs read them (the tools' own reader); a wrong one prints the usage and ends with status 2.
#pragma once

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/tool_process.h"

namespace bench {

class Options {
 public:
  explicit Options(std::string program) : program_(std::move(program)) {}

  Options& number(const char* name, double& value, double low, double high) {
    return add(name, "S", [&value, low, high](const std::string& text) {
      double v = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (error != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
      value = v;
      return true;
    });
  }
  Options& integer(const char* name, int& value, int low, int high) {
    return add(name, "N", [&value, low, high](const std::string& text) {
      int v = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (error != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
      value = v;
      return true;
    });
  }
  Options& text(const char* name, std::string& value) {
    return add(name, "FILE", [&value](const std::string& text) {
      value = text;
      return true;
    });
  }

  void read(int argc, char** argv) const {
    std::vector<platform::ToolOption> options;
    for (std::size_t i = 0; i < entries_.size(); ++i)
      options.push_back({entries_[i].name, true, 256 + static_cast<int>(i)});
    std::vector<std::string> operands;
    for (const platform::ToolArgument& a : platform::read_command_line(argc, argv, options, operands)) {
      if (a.id == 0) usage(a.value);
      if (!entries_[static_cast<std::size_t>(a.id - 256)].take(a.value)) usage(a.name + " " + a.value + ": not a number in its range");
    }
    if (!operands.empty()) usage("unexpected " + operands.front());
  }

 private:
  struct Entry {
    const char* name;
    std::string placeholder;
    std::function<bool(const std::string&)> take;
  };

  template <typename Take>
  Options& add(const char* name, const char* placeholder, Take take) {
    entries_.push_back({name, placeholder, take});
    return *this;
  }

  [[noreturn]] void usage(const std::string& why) const {
    std::string line = "usage: " + program_;
    for (const Entry& e : entries_) line += " [--" + std::string(e.name) + " " + e.placeholder + "]";
    std::fprintf(stderr, "%s: %s\n%s\n", program_.c_str(), why.c_str(), line.c_str());
    std::exit(2);
  }

  std::string program_;
  std::vector<Entry> entries_;
};

}  // namespace bench
