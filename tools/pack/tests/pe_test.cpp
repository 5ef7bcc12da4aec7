// Finding the payload inside a real MinGW-built image, and surviving
// damaged images: every read is bounds-checked, so cuts and flipped bytes
// give an error, never a crash or a read outside the file.
#include "pack_test_support.h"
#include "tools/pack/image/pe/pe_resource.h"
#include "tools/pack/read/payload_list.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

bool find_in(const bytes& image, pe_resource_location* where, std::string* error) {
  byte_source source;
  source.memory = image.data();
  source.size = image.size();
  return pe_find_resource(source, payload_resource_type, payload_resource_id, where, error);
}

TEST(PeResource, FindsRcdata27AmongItsNeighbours) {
  NEED_FIXTURES();
  const bytes image = read_bytes_from(fixtures / "with_payload.exe");
  const bytes payload = read_bytes_from(fixtures / "payload.bin");
  pe_resource_location where;
  std::string error;
  ASSERT_TRUE(find_in(image, &where, &error)) << error;
  ASSERT_EQ(where.size, payload.size());
  EXPECT_TRUE(bytes(image.begin() + where.file_offset,
                    image.begin() + where.file_offset + where.size) == payload);
  EXPECT_EQ(where.language, 0u);

  payload_listing listing;
  ASSERT_TRUE(list_payload_file(fixtures / "with_payload.exe", &listing, &error)) << error;
  EXPECT_TRUE(listing.in_image);
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(listing.entries[0].name, u"main.dll");
  EXPECT_EQ(listing.entries[1].name, u"sub\\data.txt");
}

TEST(PeResource, ImagesWithoutThePayloadAreRefusedClearly) {
  NEED_FIXTURES();
  const struct {
    const char* file;
    const char* why;
  } cases[] = {{"without_27.exe", "no resource of type 10 with id 27"},
               {"no_resources.exe", "no resources"},
               {"fixture.c", "no payload header"}};
  for (const auto& c : cases) {
    payload_listing listing;
    std::string error;
    EXPECT_FALSE(list_payload_file(fixtures / c.file, &listing, &error)) << c.file;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.file << ": " << error;
  }
}

TEST(PeResource, CutImagesNeverReadPastTheirEnd) {
  NEED_FIXTURES();
  const bytes image = read_bytes_from(fixtures / "with_payload.exe");
  pe_resource_location full;
  std::string error;
  ASSERT_TRUE(find_in(image, &full, &error)) << error;
  for (std::size_t cut = 0; cut < image.size(); cut += 61) {
    // A copy of exactly `cut` bytes, so a read past it would be caught
    // by the memory checker in sanitizer builds.
    const bytes head(image.begin(), image.begin() + cut);
    pe_resource_location where;
    if (find_in(head, &where, &error)) {
      EXPECT_LE(where.file_offset + where.size, cut);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(PeResource, DamagedHeadersGiveErrorsNotCrashes) {
  NEED_FIXTURES();
  const bytes image = read_bytes_from(fixtures / "with_payload.exe");
  pe_resource_location full;
  std::string error;
  ASSERT_TRUE(find_in(image, &full, &error)) << error;
  // Every header byte and every byte of the resource tree, set to values
  // that make offsets and counts as wrong as they can be.
  std::vector<std::size_t> targets;
  for (std::size_t i = 0; i < 1024 && i < image.size(); ++i) targets.push_back(i);
  for (std::size_t i = 0; i < 512 && full.file_offset >= 512 + i; ++i)
    targets.push_back(full.file_offset - 512 + i);
  for (std::size_t at : targets) {
    for (unsigned char v : {0x00, 0x7F, 0x80, 0xFF}) {
      bytes damaged = image;
      damaged[at] = v;
      pe_resource_location where;
      if (find_in(damaged, &where, &error)) {
        EXPECT_LE(where.file_offset + where.size, damaged.size());
      }
    }
  }
}

}  // namespace
