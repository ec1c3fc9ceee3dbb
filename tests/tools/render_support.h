// Shared by the tests of tambix-render: pattern records to render and the samples of a rendered file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/records.h"
#include "platform/sound_files/sound_file.h"

namespace render_test {

// A named pattern of these steps, its repeat marker on the last of them.
inline library::PatternRecord pattern(std::string_view name, std::vector<std::int16_t> steps, int tempo) {
  library::PatternRecord p;
  p.name = library::Name(name);
  for (std::size_t i = 0; i < steps.size(); ++i) p.steps[static_cast<int>(i) + 1] = steps[i];
  p.repeat_marker = static_cast<std::int16_t>(steps.size());
  p.tempo = static_cast<std::int16_t>(tempo);
  return p;
}

// The samples of a mono file at the expected rate.
inline std::vector<float> samples_of(const std::string& path, int expected_rate = 48000) {
  const auto contents = platform::read_sound_file(path);
  EXPECT_TRUE(contents.has_value()) << path;
  if (!contents) return {};
  EXPECT_EQ(contents->sample_rate, expected_rate);
  EXPECT_EQ(contents->channels, 1);
  return contents->samples;
}

}  // namespace render_test
