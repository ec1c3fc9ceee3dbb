// The benchmarks' command lines: each option --name VALUE, a number within its range or a text, and
// the operands in order, read as GNU programs read them (the tools' own reader); a wrong one prints
// the usage and ends with status 2.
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

// Builds a command line's description by chained calls, then applies the real arguments to the
// caller's own variables. Each declaring call stores a reference or pointer to its variable, so
// those variables must outlive read(), which comes last in the chain. Whatever the command line
// leaves out keeps the value the caller gave it beforehand. An error goes through usage(), which
// builds its text from the same declarations and doesn't return.
class Options {
 public:
  explicit Options(std::string program) : program_(std::move(program)) {}

  // Both bounds are allowed. The variable is assigned only once the whole text has parsed, so
  // "10s" is refused because parsing stops before the s.
  Options& number(const char* name, double& value, double low, double high) {
    return add(name, "S", [&value, low, high](const std::string& text) {
      double v = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (error != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
      value = v;
      return true;
    });
  }
  // A value too large for int comes back from from_chars as an error, so it is refused like one
  // outside low to high.
  Options& integer(const char* name, int& value, int low, int high) {
    return add(name, "N", [&value, low, high](const std::string& text) {
      int v = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (error != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
      value = v;
      return true;
    });
  }
  Options& text(const char* name, std::string& value, const char* placeholder = "FILE") {
    return add(name, placeholder, [&value](const std::string& text) {
      value = text;
      return true;
    });
  }
  // The next operand; one not required may be left out, as may every one after it.
  Options& operand(const char* placeholder, std::string& value, bool required = true) {
    operands_.push_back({placeholder, required, &value});
    return *this;
  }

  void read(int argc, char** argv) const {
    std::vector<platform::ToolOption> options;
    for (std::size_t i = 0; i < entries_.size(); ++i)
      options.push_back({entries_[i].name, true, 256 + static_cast<int>(i)});
    std::vector<std::string> operands;
    for (const platform::ToolArgument& a : platform::read_command_line(argc, argv, options, operands)) {
      // Must come before the lookup, as id 0 has no entry; usage() ends the program here.
      if (a.id == 0) usage(a.value);
      if (!entries_[static_cast<std::size_t>(a.id - 256)].take(a.value)) usage(a.name + " " + a.value + ": not a number in its range");
    }
    // With one operand declared and two given, this names operands[1], the first one too many.
    if (operands.size() > operands_.size()) usage("unexpected " + operands[operands_.size()]);
    for (std::size_t i = 0; i < operands_.size(); ++i) {
      if (i < operands.size())
        *operands_[i].value = operands[i];
      else if (operands_[i].required)
        usage(std::string("no operand ") + operands_[i].placeholder);
    }
  }

 private:
  struct Entry {
    const char* name;
    std::string placeholder;
    std::function<bool(const std::string&)> take;
  };
  struct Operand {
    const char* placeholder;
    bool required;
    std::string* value;
  };

  template <typename Take>
  Options& add(const char* name, const char* placeholder, Take take) {
    entries_.push_back({name, placeholder, take});
    return *this;
  }

  [[noreturn]] void usage(const std::string& why) const {
    std::string line = "usage: " + program_;
    // For render_bench this gives "usage: render_bench [--runs N] [--programs DIR]".
    for (const Entry& e : entries_) line += " [--" + std::string(e.name) + " " + e.placeholder + "]";
    for (const Operand& o : operands_) {
      line += o.required ? " " : " [";
      line += o.placeholder;
      if (!o.required) line += "]";
    }
    std::fprintf(stderr, "%s: %s\n%s\n", program_.c_str(), why.c_str(), line.c_str());
    std::exit(2);
  }

  std::string program_;
  std::vector<Entry> entries_;
  std::vector<Operand> operands_;
};

}  // namespace bench
