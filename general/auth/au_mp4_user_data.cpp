/*
 * Turns parallel lists of keys and values into user-data boxes, each a four-character type with
 * its payload. AU_BuildTagBoxes chooses the payload layout by key and leaves the text, keyword and
 * rating layouts to the helpers above it. It sums the box sizes on the way and closes a short list
 * with one padding box.
 */
#include "general/auth/au_mp4_user_data.h"

#include <algorithm>
#include <sstream>

#include "general/os/os_debug.h"
#include "general/os/os_error.h"

namespace {

// Three letters of five bits each, 'a' being 1: 'e' 5, 'n' 14, 'g' 7 give 5120 + 448 + 7 = 0x15C7.
constexpr uint16_t kEnglish = (('e' - 0x60) << 10) | (('n' - 0x60) << 5) | ('g' - 0x60);
constexpr size_t kPaddedSize = 1024;

bool IsTextKey(const std::string& key) {
  static const char* const kKeys[] = {"cprt", "auth", "titl", "dscp", "perf", "gnre"};
  return std::any_of(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return key == k; });
}

void PutText(mp4::ByteWriter& out, const std::string& text) {
  out.Text(text);
  out.U8(0);
}

mp4::Bytes TextBox(const std::string& value) {
  mp4::ByteWriter out;
  out.U32(0);
  out.U16(kEnglish);
  PutText(out, value);
  return out.Data();
}

mp4::Bytes KeywordBox(const std::string& value) {
  std::vector<std::string> words;
  std::istringstream in(value);
  // The count and each word's length are single bytes: 254 characters and the closing zero make
  // 255. Longer words are cut, and words past the 255th are dropped.
  for (std::string word; in >> word && words.size() < 255;) words.push_back(word.substr(0, 254));
  mp4::ByteWriter out;
  out.U32(0);
  out.U16(kEnglish);
  out.U8(uint32_t(words.size()));
  for (const std::string& word : words) {
    out.U8(uint32_t(word.size() + 1));
    PutText(out, word);
  }
  return out.Data();
}

// "entity:criteria,info", the info perhaps in double quotes.
int RatingBox(const std::string& value, mp4::Bytes* box) {
  const size_t colon = value.find(':');
  // The search starts at the colon, so a comma inside the entity does not split it: ab:12,"x"
  // gives ab, 12 and x.
  const size_t comma = value.find(',', colon == std::string::npos ? 0 : colon);
  if (colon == std::string::npos || comma == std::string::npos) return OS_ERR_INTERNAL;
  const std::string entity = value.substr(0, colon);
  const std::string criteria = value.substr(colon + 1, comma - colon - 1);
  std::string info = value.substr(comma + 1);
  // These limits also keep 4 - size() from wrapping below.
  if (entity.size() > 4) {
    OS_DebugError("mp4", __FILE__, __LINE__, "Rating Entity too long");
    return OS_ERR_INTERNAL;
  }
  if (criteria.size() > 4) {
    OS_DebugError("mp4", __FILE__, __LINE__, "Rating Criteria too long");
    return OS_ERR_INTERNAL;
  }
  if (info.size() >= 2 && info.front() == '"' && info.back() == '"')
    info = info.substr(1, info.size() - 2);
  mp4::ByteWriter out;
  out.U32(0);
  out.Text(entity);
  out.Zeros(4 - entity.size());
  out.Zeros(4 - criteria.size());
  out.Text(criteria);
  out.U16(kEnglish);
  PutText(out, info);
  *box = out.Data();
  return 0;
}

}  // namespace

mp4::Bytes AU_EngineUuid(uint8_t kind) {
  return {0xF7, 0x8C, 0xAA, 0x0C, 0x36, 0xBE, 0x4C, 0xE9,
          kind, 0xD2, 0x03, 0xC2, 0x56, 0xDA, 0xBE, 0xB2};
}

int AU_BuildTagBoxes(const std::vector<std::string>& keys, const std::vector<std::string>& values,
                     mp4::UserData* boxes) {
  size_t total = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    // Keys of any other length are skipped without an error. values needs an entry for each key,
    // since it is indexed unchecked.
    if (key.size() != 4) continue;
    mp4::Bytes payload;
    if (IsTextKey(key)) {
      payload = TextBox(values[i]);
    } else if (key == "kywd" && !values[i].empty()) {
      payload = KeywordBox(values[i]);
    } else if (key == "rtng") {
      // A bad rating ends the call; boxes appended before it stay in the list.
      if (const int result = RatingBox(values[i], &payload)) return result;
    } else {
      payload.assign(values[i].begin(), values[i].end());
      payload.push_back(0);
    }
    // 8 is the box header, size and type.
    total += 8 + payload.size();
    boxes->emplace_back(mp4::FourCC(key), std::move(payload));
  }
  // With total 1000 the padding payload is 16 + 24 = 40 bytes, 48 with its header, so padded lists
  // come to 1048 bytes. No boxes, or 1024 bytes and more, get no padding.
  if (total > 0 && total < kPaddedSize) {
    mp4::Bytes padding = AU_EngineUuid(0x88);
    padding.resize(padding.size() + kPaddedSize - total, 0);
    boxes->emplace_back(mp4::FourCC("uuid"), std::move(padding));
  }
  return 0;
}
