/*
 * Tests the path from a voice's model and JSON configuration to audio: parsing, splitting text
 * into sentences of phonemes, mapping phonemes to ids, and running the model. Most tests generate
 * a tiny voice in a temporary folder, load it and check either one stage or the whole synthesis.
 * The parser, the id mapping and letter-based phonemes are also tested on inline JSON, with no
 * model at all. Results are tested for success before their value is used, and the error text is
 * part of what is checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tts/tiny_voice.h"
#include "tts/piper_voice.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using piper::PiperVoice;
using piper::VoiceConfig;
using testing::make_tiny_voice;
using testing::TempDir;
using testing::TinyVoiceOptions;

// Binary mode keeps the bytes as given. The temporary stream closes at the end of the statement,
// so the file is complete before anything loads it.
void write(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

// Gives each test its own folder and a freshly generated voice with default options, so tests
// share no files.
class TinyVoice : public ::testing::Test {
 protected:
  void SetUp() override {
    // GoogleTest skips the test body when SetUp() has recorded a fatal failure, so no test runs on
    // a half-written voice.
    make_tiny_voice(model(), config());
    if (HasFatalFailure()) return;
  }
  fs::path model() const { return dir_.path() / "voice.onnx"; }
  fs::path config() const { return dir_.path() / "voice.onnx.json"; }
  TempDir dir_;
};

// Russian sentences that between them use every sound of the language.
const char* const kRussian[] = {
    "Съешь же ещё этих мягких французских булок, да выпей чаю.",
    "В чащах юга жил бы цитрус? Да, но фальшивый экземпляр!",
    "Эй, жлоб! Где туз? Прячь юных съёмщиц в шкаф.",
    "Шёл 1999 год; 3,5 процента: ура… Ёжик — в тумане, «ёлка» (зелёная).",
    "Скажи hello, пожалуйста; щука, цапля, эхо, юла, яма, ирис, объём.",
    // espeak-ng writes the ASCII marks "^" and "\"" into these words.
    "Проверьте резюме, пожалуйста: меню, пюре и Харьков.",
};

// The tiny voice gives one id per symbol: the start id, the pad id, each
// phoneme's id followed by the pad id, the end id. The start, pad and end ids
// appear nowhere else.
void expect_framed(const VoiceConfig& config, const std::vector<std::int64_t>& ids,
                   const std::string& text) {
  // at() throws when the configuration lacks one of the three symbols, which fails the test
  // instead of comparing against a made-up id.
  const std::int64_t pad = config.phoneme_id_map.at(U'_').at(0);
  const std::int64_t start = config.phoneme_id_map.at(U'^').at(0);
  const std::int64_t end = config.phoneme_id_map.at(U'$').at(0);
  // Guards front() and back() below. A sentence without phonemes still has start, pad and end. A
  // failed ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_GE(ids.size(), 3u) << text;
  EXPECT_EQ(ids.front(), start) << text;
  EXPECT_EQ(ids.back(), end) << text;
  // Odd positions hold pads and even ones phonemes: in {1, 0, 5, 0, 2} positions 1 and 3 are pads
  // and 2 is a phoneme. This holds only while each symbol maps to a single id.
  for (std::size_t i = 1; i + 1 < ids.size(); ++i) {
    if (i % 2 == 1)
      EXPECT_EQ(ids[i], pad) << text << " at " << i;
    else
      EXPECT_TRUE(ids[i] != pad && ids[i] != start && ids[i] != end) << text << " at " << i;
  }
}

TEST_F(TinyVoice, MapCoversWhatEspeakGivesForRussian) {
  auto voice = PiperVoice::load(model(), config());
  ASSERT_TRUE(voice) << voice.error();
  for (const char* text : kRussian) {
    auto sentences = piper::phonemize((*voice)->config(), text);
    ASSERT_TRUE(sentences) << sentences.error();
    ASSERT_FALSE(sentences->empty()) << text;
    for (const auto& s : *sentences) {
      // Starts at a value that is not expected, so a 0 afterwards shows that phoneme_ids() really
      // wrote the count.
      std::size_t skipped = 99;
      const std::vector<std::int64_t> ids = piper::phoneme_ids((*voice)->config(), s, &skipped);
      EXPECT_EQ(skipped, 0u) << text;
      expect_framed((*voice)->config(), ids, text);
      // espeak-ng's language marks such as "(en)" are not phonemes.
      EXPECT_EQ(s.find(U'('), std::u32string::npos) << text;
    }
  }
}

// espeak-ng's ASCII marks that are not phonemes of the voice are gone before
// the phonemes are mapped to ids.
TEST_F(TinyVoice, EspeakMarksThatAreNotPhonemesAreRemoved) {
  auto voice = PiperVoice::load(model(), config());
  ASSERT_TRUE(voice) << voice.error();
  struct Case {
    const char* word;
    std::u32string phonemes;
  } cases[] = {
      {"проверьте", U"prʌvʲˈerɪtʲi"},  // espeak-ng: prʌvʲˈerɪ^tʲi
      {"резюме", U"rʲiʑumʲˈe"},        // espeak-ng: rʲiʑu"mʲˈe
      {"Харьков", U"xˈɑrɪkʌf"},        // espeak-ng: xˈɑrɪ^kʌf
      {"меню", U"mʲinʲˈu"},            // espeak-ng: mʲinʲˈu"
  };
  // Whole vectors are compared, so a word must also give exactly one sentence, with its stress and
  // softness marks intact. The "^" matters in particular, because it is also the symbol of the
  // start id.
  for (const auto& c : cases) {
    auto sentences = piper::phonemize((*voice)->config(), c.word);
    ASSERT_TRUE(sentences) << sentences.error();
    EXPECT_EQ(*sentences, std::vector<std::u32string>{c.phonemes}) << c.word;
  }
}

TEST_F(TinyVoice, SentencesEndAtTheirPunctuationWhichIsKept) {
  auto voice = PiperVoice::load(model(), config());
  ASSERT_TRUE(voice) << voice.error();
  // Expected pieces: "Привет, мир!", "Как дела?", "Хорошо." and "Ну". The comma inside the first
  // one does not split it.
  auto sentences = piper::phonemize((*voice)->config(), "Привет, мир! Как дела? Хорошо. Ну");
  ASSERT_TRUE(sentences) << sentences.error();
  // Must be fatal, because the lines below index four sentences.
  ASSERT_EQ(sentences->size(), 4u);
  EXPECT_EQ((*sentences)[0].back(), U'!');
  EXPECT_NE((*sentences)[0].find(U','), std::u32string::npos);
  EXPECT_EQ((*sentences)[1].back(), U'?');
  EXPECT_EQ((*sentences)[2].back(), U'.');
  // The last piece has no closing mark in the text, and none may be added.
  EXPECT_NE((*sentences)[3].back(), U'.');
  // A decimal comma or an inner period does not cut the sentence.
  auto one = piper::phonemize((*voice)->config(), "Это 3,5 процента и 2.5 балла");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
  // The comma of "3,5" belongs to the number, so it must not show up among the phonemes as the one
  // after "Привет" does.
  EXPECT_EQ((*one)[0].find(U','), std::u32string::npos);
}

TEST_F(TinyVoice, SpeaksRussianWithAudioLengthFollowingTheIds) {
  auto voice = PiperVoice::load(model(), config());
  ASSERT_TRUE(voice) << voice.error();
  EXPECT_EQ((*voice)->sample_rate(), 22050u);
  const char* text = "Привет, мир! Как у тебя дела?";
  auto sentences = piper::phonemize((*voice)->config(), text);
  ASSERT_TRUE(sentences);
  // Each sentence is mapped separately, so its own start, pad and end ids enter the sum, just as
  // they enter the model's input.
  std::size_t ids = 0;
  for (const auto& s : *sentences) ids += piper::phoneme_ids((*voice)->config(), s).size();
  auto audio = (*voice)->synthesize(text);
  ASSERT_TRUE(audio) << audio.error();
  // An exact match also shows that no sentence was dropped and that no silence was added between
  // the two.
  EXPECT_EQ(audio->size(), ids * testing::kTinyVoiceSamplesPerId);
  EXPECT_TRUE(
      std::all_of(audio->begin(), audio->end(), [](float s) { return s >= -0.5f && s <= 0.5f; }));
  // Pure silence would pass the range check above, so at least one clearly non-zero sample is
  // required.
  EXPECT_TRUE(std::any_of(audio->begin(), audio->end(), [](float s) { return s > 0.1f; }));
}

TEST_F(TinyVoice, TextWithoutPhonemesGivesNoAudio) {
  auto voice = PiperVoice::load(model(), config());
  ASSERT_TRUE(voice) << voice.error();
  // Nothing to say is a success with zero samples, not an error.
  auto audio = (*voice)->synthesize("");
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_TRUE(audio->empty());
}

TEST(PiperVoiceSpeakers, VoiceWithSeveralSpeakersSpeaksWithTheFirst) {
  TempDir dir;
  TinyVoiceOptions options;
  // Several speakers make the model require a speaker id, yet synthesize() is given only text, so
  // the voice has to supply the id itself. The rate differs from the 22050 of the default voice,
  // which shows that it is read from the configuration.
  options.speakers = 3;
  options.sample_rate = 16000;
  make_tiny_voice(dir.path() / "m.onnx", dir.path() / "m.onnx.json", options);
  auto voice = PiperVoice::load(dir.path() / "m.onnx", dir.path() / "m.onnx.json");
  ASSERT_TRUE(voice) << voice.error();
  EXPECT_EQ((*voice)->sample_rate(), 16000u);
  auto audio = (*voice)->synthesize("Добрый день.");
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_FALSE(audio->empty());
}

TEST(PiperVoiceLoad, FailuresDescribeWhatCouldNotBeUsed) {
  TempDir dir;
  // Two complete pairs, one-speaker and three-speaker. Each works by itself, so crossing them
  // later isolates the speaker mismatch.
  const fs::path m1 = dir.path() / "one.onnx", c1 = dir.path() / "one.onnx.json";
  const fs::path m3 = dir.path() / "three.onnx", c3 = dir.path() / "three.onnx.json";
  make_tiny_voice(m1, c1);
  TinyVoiceOptions three;
  three.speakers = 3;
  make_tiny_voice(m3, c3, three);
  TinyVoiceOptions unknown_voice;
  // The configuration is otherwise valid, so the failure can come only from espeak-ng not knowing
  // the voice.
  unknown_voice.espeak_voice = "no-such-voice";
  const fs::path cx = dir.path() / "x.onnx.json";
  make_tiny_voice(dir.path() / "x.onnx", cx, unknown_voice);
  const fs::path garbage = dir.path() / "garbage.onnx";
  write(garbage, "not an onnx model");
  const fs::path bad_json = dir.path() / "bad.json";
  // Cut off in the middle of the object, so it fails as JSON before any field is looked at.
  write(bad_json, "{\"audio\":");
  const fs::path no_rate = dir.path() / "no_rate.json";
  write(no_rate, R"({"espeak":{"voice":"ru"},"phoneme_id_map":{"a":[1]}})");
  const fs::path no_map = dir.path() / "no_map.json";
  write(no_map, R"({"audio":{"sample_rate":22050},"espeak":{"voice":"ru"}})");
  // A name with path parts has to be refused as a name. The expected message differs from the one
  // for an unknown voice, which tells the two refusals apart.
  const fs::path path_voice = dir.path() / "path_voice.json";
  write(
      path_voice,
      R"({"audio":{"sample_rate":22050},"espeak":{"voice":"../../../tmp/x"},"phoneme_id_map":{"a":[1]}})");
  const fs::path bad_type = dir.path() / "bad_type.json";
  write(bad_type,
        R"({"audio":{"sample_rate":22050},"phoneme_type":"pinyin","phoneme_id_map":{"a":[1]}})");

  // Only a part of each message is given, because the rest may come from the system or from a
  // library.
  struct Case {
    fs::path model, config;
    std::string error_part;
  } cases[] = {
      {m1, dir.path() / "missing.json", "read(" + (dir.path() / "missing.json").string() + "): "},
      {m1, bad_json, "voice configuration " + bad_json.string() + ": not valid JSON"},
      {m1, no_rate, "audio.sample_rate"},
      {m1, no_map, "phoneme_id_map"},
      {m1, bad_type, "phoneme_type `pinyin`"},
      {m1, path_voice, "espeak.voice `../../../tmp/x` is not a voice name"},
      {m1, cx, "espeak-ng voice `no-such-voice`"},
      {garbage, c1, "onnxruntime: "},
      {dir.path() / "missing.onnx", c1, "onnxruntime: "},
      // A model that needs a speaker id with a one-speaker configuration, and the reverse.
      {m3, c1, "needs input `sid`"},
      {m1, c3, "has no input `sid`"},
  };
  for (const auto& c : cases) {
    auto voice = PiperVoice::load(c.model, c.config);
    // Fatal, since error() is meaningful only when loading failed. The message names the case that
    // loaded unexpectedly.
    ASSERT_FALSE(voice) << c.error_part;
    EXPECT_NE(voice.error().find(c.error_part), std::string::npos) << voice.error();
  }
}

TEST(PiperVoiceRun, ModelFailingAtRunGivesAnError) {
  TempDir dir;
  TinyVoiceOptions options;
  // The model must still load: the failure has to surface as an error from synthesize(), not
  // earlier and not as an exception.
  options.fail_at_run = true;
  make_tiny_voice(dir.path() / "m.onnx", dir.path() / "m.onnx.json", options);
  auto voice = PiperVoice::load(dir.path() / "m.onnx", dir.path() / "m.onnx.json");
  ASSERT_TRUE(voice) << voice.error();
  auto audio = (*voice)->synthesize("Привет.");
  ASSERT_FALSE(audio);
  // rfind() with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(audio.error().rfind("onnxruntime: ", 0), 0u) << audio.error();
}

TEST(PhonemeIds, StartPadEachPhonemeEndAndSkipUnknown) {
  // "b" has two ids, to show that both are emitted before a single pad. The two-letter key "ab"
  // must not stop the parse, and its id 9 appears in no expected list.
  auto config = piper::parse_voice_config(
      R"({"audio":{"sample_rate":22050},"espeak":{"voice":"ru"},
          "phoneme_id_map":{"_":[0],"^":[1],"$":[2],"a":[5],"b":[6,7],"ab":[9]}})");
  ASSERT_TRUE(config) << config.error();
  std::size_t skipped = 0;
  // Start 1 and pad 0, then "a" as 5 and 0, nothing at all for the unknown "c", "b" as 6, 7 and 0,
  // and finally end 2. A skipped symbol leaves no pad behind.
  EXPECT_EQ(piper::phoneme_ids(*config, U"acb", &skipped),
            (std::vector<std::int64_t>{1, 0, 5, 0, 6, 7, 0, 2}));
  EXPECT_EQ(skipped, 1u);
  EXPECT_EQ(piper::phoneme_ids(*config, U""), (std::vector<std::int64_t>{1, 0, 2}));
  // The start, end and pad symbols in the phonemes are not phonemes: their ids
  // stand only where the mapping itself puts them.
  EXPECT_EQ(piper::phoneme_ids(*config, U"^a$b_", &skipped),
            (std::vector<std::int64_t>{1, 0, 5, 0, 6, 7, 0, 2}));
  // The count is set anew by each call: adding to the 1 from the first call would give 4.
  EXPECT_EQ(skipped, 3u);
}

TEST(VoiceConfigParse, ReadsScalesSpeakersAndDefaults) {
  // Each optional value differs from its default, so a field that was ignored would be noticed.
  auto config = piper::parse_voice_config(
      R"({"audio":{"sample_rate":16000},"espeak":{"voice":"ru"},"num_speakers":4,
          "inference":{"noise_scale":0.5,"length_scale":1.25,"noise_w":0.25},
          "phoneme_id_map":{"a":[1]}})");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->sample_rate, 16000u);
  EXPECT_EQ(config->espeak_voice, "ru");
  EXPECT_EQ(config->num_speakers, 4u);
  EXPECT_FLOAT_EQ(config->noise_scale, 0.5f);
  EXPECT_FLOAT_EQ(config->length_scale, 1.25f);
  EXPECT_FLOAT_EQ(config->noise_w, 0.25f);

  // Besides leaving out the optional fields, this writes an id as a bare number instead of a list,
  // and that form must be accepted too.
  auto defaults = piper::parse_voice_config(
      R"({"audio":{"sample_rate":22050},"espeak":{"voice":"ru"},"phoneme_id_map":{"a":1}})");
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_EQ(defaults->num_speakers, 1u);
  EXPECT_FLOAT_EQ(defaults->noise_scale, 0.667f);
  EXPECT_FLOAT_EQ(defaults->length_scale, 1.0f);
  EXPECT_FLOAT_EQ(defaults->noise_w, 0.8f);
}

TEST(VoiceConfigParse, ReadsALoneSurrogateAsTheReplacementAndRefusesARepeatedKey) {
  // The raw string passes the escape to the JSON parser untouched. Half of a surrogate pair is no
  // character by itself, so the key becomes U+FFFD and keeps its id.
  auto config = piper::parse_voice_config(
      R"({"audio":{"sample_rate":22050},"espeak":{"voice":"ru"},"phoneme_id_map":{"\ud800":[3]}})");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->phoneme_id_map.at(U'\uFFFD'), (std::vector<std::int64_t>{3}));

  // Repeats a key at the top level, in a nested object and in the phoneme map. The first two also
  // lack an espeak section, yet the duplicate is what must be reported.
  const std::pair<const char*, const char*> repeated[] = {
      {R"({"audio":{"sample_rate":22050},"audio":{"sample_rate":16000},"phoneme_id_map":{"a":1}})",
       "not valid JSON: duplicate field `audio`"},
      {R"({"audio":{"sample_rate":22050,"sample_rate":16000},"phoneme_id_map":{"a":1}})",
       "not valid JSON: duplicate field `sample_rate`"},
      {R"({"audio":{"sample_rate":22050},"espeak":{"voice":"ru"},"phoneme_id_map":{"a":1,"a":2}})",
       "not valid JSON: duplicate field `a`"},
  };
  for (const auto& [doc, error] : repeated) {
    auto refused = piper::parse_voice_config(doc);
    ASSERT_FALSE(refused) << doc;
    // Compared in full: the parser receives only text, so no file path stands in front, unlike in
    // the errors from PiperVoice::load().
    EXPECT_EQ(refused.error(), error);
  }
}

TEST(Phonemize, TextPhonemesAreTheTextsOwnLetters) {
  // This phoneme type needs no espeak section.
  auto config = piper::parse_voice_config(
      R"({"audio":{"sample_rate":22050},"phoneme_type":"text","phoneme_id_map":{"a":[1]}})");
  ASSERT_TRUE(config) << config.error();
  auto sentences = piper::phonemize(*config, "ab, c. d");
  ASSERT_TRUE(sentences);
  // The map knows only "a", yet every letter is kept, since unknown symbols are dropped later, in
  // phoneme_ids(). Spaces inside a sentence stay, and the one between sentences goes.
  EXPECT_EQ(*sentences, (std::vector<std::u32string>{U"ab, c.", U"d"}));
}

}  // namespace
}  // namespace velmora
