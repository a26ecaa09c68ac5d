/*
 * Turns text into speech samples in three steps: clauses are rendered as sentences of phoneme code
 * points, each sentence becomes a list of ids through the voice's map, and ONNX Runtime turns each
 * list into floats. Loading reads the configuration first, sets up espeak-ng if the voice needs
 * it, and opens the model last. The espeak-ng state is one object for the whole process, and its
 * mutex must be held around every use. Errors travel as Result values; exceptions of ONNX Runtime
 * are caught in load and run and converted there.
 */
#include "tts/piper_voice.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <onnxruntime_cxx_api.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <optional>

#include "core/file_io.h"
#include "core/json.h"
#include "core/text.h"

namespace velmora::piper {

namespace fs = std::filesystem;

namespace {

// Looked up in the phoneme map like other symbols to find the framing ids. A map may lack any of
// the three; phoneme_ids then leaves that part of the frame out.
constexpr char32_t kPad = U'_';
constexpr char32_t kStart = U'^';
constexpr char32_t kEnd = U'$';

// The pad, start and end symbols frame the ids; they are never phonemes.
bool is_frame_symbol(char32_t c) {
  return c == kPad || c == kStart || c == kEnd;
}

// --- text helpers ------------------------------------------------------------

std::u32string nfd_code_points(std::string_view utf8) {
  // The map is keyed by single code points, so text and keys must be decomposed the same way:
  // U+0439 becomes U+0438 U+0306, two symbols. If ICU fails, the text goes on unnormalised.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  icu::UnicodeString normalized = U_SUCCESS(status) ? nfd->normalize(source, status) : source;
  if (U_FAILURE(status)) normalized = source;
  std::u32string out;
  out.reserve(static_cast<std::size_t>(normalized.length()));
  // ICU strings are UTF-16; moveIndex32 steps over a surrogate pair as one code point, where ++i
  // would read its second half again.
  for (std::int32_t i = 0; i < normalized.length(); i = normalized.moveIndex32(i, 1))
    out.push_back(static_cast<char32_t>(normalized.char32At(i)));
  return out;
}

bool is_clause_mark(char32_t c) {
  switch (c) {
    case U'.':
    case U',':
    case U'!':
    case U'?':
    case U':':
    case U';':
    case U'…':
      return true;
    default:
      return false;
  }
}

bool is_closing_mark(char32_t c) {
  switch (c) {
    case U'"':
    case U'\'':
    case U')':
    case U']':
    case U'»':
    case U'”':
    case U'’':
      return true;
    default:
      return false;
  }
}

struct Clause {
  // A view into the string given to split_clauses, which must outlive the clause.
  std::string_view text;    // the clause, with its closing marks
  char32_t terminator = 0;  // '.', '?', '!', ',', ':', ';' or 0 at the end of the text
};

// Cuts the text after each run of clause punctuation (with closing quotes or
// brackets mixed in) that is followed by white space or the end of the text.
std::vector<Clause> split_clauses(std::string_view text) {
  // With "3.14, да" the "." is followed by "1", so nothing is cut there; the "," is followed by a
  // space, so "3.14," is cut with terminator ','. The rest, " да", becomes the last clause with
  // terminator 0.
  std::vector<Clause> clauses;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    char32_t c = text::next_scalar(text, next);
    if (!is_clause_mark(c)) {
      pos = next;
      continue;
    }
    bool question = false, exclamation = false, period = false;
    char32_t first = 0;
    std::size_t end = pos;
    while (end < text.size()) {
      std::size_t after = end;
      char32_t m = text::next_scalar(text, after);
      if (!is_clause_mark(m) && !is_closing_mark(m)) break;
      if (m == U'?') question = true;
      if (m == U'!') exclamation = true;
      if (m == U'.' || m == U'…') period = true;
      if (is_clause_mark(m) && !first) first = m;
      end = after;
    }
    // next_scalar advances its position argument, so the test for white space works on a copy and
    // `end` stays at the cut.
    std::size_t look = end;
    if (end < text.size() && !text::is_white_space(text::next_scalar(text, look))) {
      pos = next;
      continue;
    }
    // The strongest mark of the run wins, wherever it stands: "!?" gives '?', ",!" gives '!' and
    // "…" gives '.'. A run of only ',', ':' and ';' keeps its first mark.
    char32_t terminator = question ? U'?' : exclamation ? U'!' : period ? U'.' : first;
    clauses.push_back({text.substr(start, end - start), terminator});
    start = pos = end;
  }
  if (start < text.size()) clauses.push_back({text.substr(start), 0});
  return clauses;
}

bool ends_sentence(char32_t terminator) {
  // An ellipsis needs no case here, since split_clauses has already turned it into '.' or a
  // stronger mark.
  return terminator == U'.' || terminator == U'?' || terminator == U'!';
}

// Removes espeak-ng's language switch marks such as "(en)" and "(ru)".
std::string drop_language_marks(std::string s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '(') {
      std::size_t j = i + 1;
      while (j < s.size() && ((s[j] >= 'a' && s[j] <= 'z') || s[j] == '-')) ++j;
      // For "(en)" at i = 0, j stops at 3 on the ")", and the loop goes on after it. "()" and
      // brackets holding anything but a-z and "-" are kept.
      if (j > i + 1 && j < s.size() && s[j] == ')') {
        i = j;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// --- espeak-ng: one process-wide instance behind one lock ---------------------

struct Espeak {
  // Guards the fields below and the calls into espeak-ng, whose current voice is global to the
  // process.
  std::mutex mutex;
  bool tried = false;
  // Once set, it is never cleared: each later call of espeak_ready returns this same error.
  std::string init_error;
  // The voice last set with success; empty before the first one and after a failed switch.
  std::string voice;
};

Espeak& espeak() {
  static Espeak* instance = new Espeak();  // never destroyed: used until exit
  return *instance;
}

std::string espeak_status_text(espeak_ng_STATUS status) {
  std::array<char, 512> buf{};
  espeak_ng_GetStatusCodeMessage(status, buf.data(), buf.size());
  return buf.data();
}

// The caller holds the lock.
Status espeak_ready(Espeak& e, const std::string& voice) {
  if (!e.tried) {
    // Set before the attempt, so a failed initialisation is not repeated.
    e.tried = true;
    // The data path must be given before espeak_ng_Initialize, which reads the data from it.
    espeak_ng_InitializePath(VELMORA_ESPEAK_DATA);
    espeak_ng_ERROR_CONTEXT context = nullptr;
    espeak_ng_STATUS status = espeak_ng_Initialize(&context);
    if (status != ENS_OK) {
      e.init_error =
          std::string("espeak-ng (") + VELMORA_ESPEAK_DATA + "): " + espeak_status_text(status);
      espeak_ng_ClearErrorContext(&context);
    }
  }
  if (!e.init_error.empty()) return make_error(e.init_error);
  if (e.voice != voice) {
    espeak_ng_STATUS status = espeak_ng_SetVoiceByName(voice.c_str());
    if (status != ENS_OK) {
      // Forgetting the old name makes the next call set its voice anew, even if it asks for the
      // one that worked before the failure.
      e.voice.clear();
      return make_error("espeak-ng voice `" + voice + "`: " + espeak_status_text(status));
    }
    e.voice = voice;
  }
  return {};
}

// IPA phonemes of one clause; the caller holds the lock. espeak-ng may cut the
// clause further (at dashes, for instance); the pieces are joined by a space.
std::string espeak_clause(std::string_view clause) {
  // The C API needs a null-terminated string, and `cursor` points into this copy for the whole
  // loop.
  std::string input(clause);
  std::string phonemes;
  const void* cursor = input.c_str();
  // espeak-ng moves the cursor on with each call and sets it to null at the end of the text. The
  // guard allows at most input.size() + 1 passes, so the loop ends even if the cursor stops
  // moving.
  for (std::size_t guard = 0; cursor && guard <= input.size(); ++guard) {
    const char* piece = espeak_TextToPhonemes(&cursor, espeakCHARS_UTF8, espeakPHONEMES_IPA);
    if (!piece || !*piece) continue;
    if (!phonemes.empty()) phonemes += ' ';
    phonemes += piece;
  }
  return std::string(text::trim(drop_language_marks(std::move(phonemes))));
}

// espeak-ng writes some phonemes by their ASCII names ("^" and "\"" in Russian,
// for instance); whatever the voice has no phoneme for is removed.
std::u32string voice_phonemes(const VoiceConfig& config, std::u32string symbols) {
  // Frame symbols go even though the map usually holds them, because their ids belong only to the
  // frame. Spaces go too when the voice has no id for a space.
  std::erase_if(symbols, [&](char32_t c) {
    return is_frame_symbol(c) || !config.phoneme_id_map.contains(c);
  });
  return symbols;
}

void append_terminator(std::u32string& sentence, char32_t terminator) {
  // Called after voice_phonemes has filtered the clause, so a mark the voice lacks stays in the
  // sentence and is skipped later by phoneme_ids. ',' is added as ", ", while '.' is added alone
  // because the sentence is closed right after it.
  if (!terminator) return;
  sentence.push_back(terminator);
  if (!ends_sentence(terminator)) sentence.push_back(U' ');
}

void close_sentence(std::vector<std::u32string>& sentences, std::u32string& sentence) {
  while (!sentence.empty() && sentence.back() == U' ') sentence.pop_back();
  // A sentence that held nothing but spaces is dropped, so the list never contains an empty one.
  if (!sentence.empty()) sentences.push_back(std::move(sentence));
  // Needed after the move, which leaves the string in an unspecified state; the caller goes on
  // filling the same variable.
  sentence.clear();
}

// --- configuration -------------------------------------------------------------

// A member of an object read from the configuration; nullptr when absent.
const json::Value* member(const json::Value& object, std::string_view key) {
  // A value that is not an object also gives nullptr, so lookups can be chained without checking
  // each level.
  return object.is_object() ? object.find(key) : nullptr;
}

// The first key an object holds twice, or nullptr.
const std::string* repeated_key(const json::Value& object) {
  // Compares each key with those before it, so the result is the first key met a second time: for
  // a, b, b, a it is b.
  for (std::size_t i = 0; i < object.members.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (object.members[j].first == object.members[i].first) return &object.members[i].first;
  return nullptr;
}

std::optional<double> number_of(const json::Value& v) {
  switch (v.kind) {
    case json::Value::Kind::Int:
      return static_cast<double>(v.integer);
    case json::Value::Kind::UInt:
      return static_cast<double>(v.unsigned_integer);
    case json::Value::Kind::Float:
      return v.floating;
    default:
      return std::nullopt;
  }
}

// An integer of the configuration, or nothing when the value is none.
std::optional<std::int64_t> integer_of(const json::Value& v) {
  // Floats are refused even when whole, and unsigned values above the signed maximum are refused
  // instead of turning negative.
  if (v.kind == json::Value::Kind::Int) return v.integer;
  if (v.kind == json::Value::Kind::UInt &&
      v.unsigned_integer <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.unsigned_integer);
  return std::nullopt;
}

Result<float> scale_value(const json::Value& inference, const char* key, float fallback) {
  const json::Value* v = member(inference, key);
  // Absent and null both keep the default; a value of another type, such as a string, is an error.
  if (!v || v->is_null()) return fallback;
  auto number = number_of(*v);
  if (!number) return make_error(std::string("inference.") + key + " is not a number");
  return static_cast<float>(*number);
}

// --- ONNX Runtime: one environment for the process ------------------------------

Ort::Env& ort_env() {
  // Sessions refer to the environment and must not outlive it, so it is kept clear of destruction
  // at exit.
  static Ort::Env* env = new Ort::Env(ORT_LOGGING_LEVEL_ERROR, "velmora-tts");  // never destroyed
  return *env;
}

}  // namespace

Result<VoiceConfig> parse_voice_config(std::string_view json_text) {
  auto parsed = json::parse(json_text);
  if (!parsed) return make_error("not valid JSON: " + parsed.error());
  const json::Value& doc = *parsed;
  if (!doc.is_object()) return make_error("not a JSON object");
  // A key given twice leaves which value counts in doubt.
  for (const json::Value* object : {&doc, member(doc, "audio"), member(doc, "espeak"),
                                    member(doc, "inference"), member(doc, "phoneme_id_map")})
    if (object && object->is_object())
      if (const std::string* key = repeated_key(*object))
        return make_error("not valid JSON: " + json::duplicate_field(*key));
  VoiceConfig config;

  const json::Value* audio = member(doc, "audio");
  if (!audio || !audio->is_object()) return make_error("audio.sample_rate is missing");
  const json::Value* rate_value = member(*audio, "sample_rate");
  const std::optional<std::int64_t> rate = rate_value ? integer_of(*rate_value) : std::nullopt;
  // The upper bound also keeps the cast to 32 bits below lossless.
  if (!rate || *rate <= 0 || *rate > 1'000'000)
    return make_error("audio.sample_rate is missing or not a positive integer");
  config.sample_rate = static_cast<std::uint32_t>(*rate);

  // Absent or null keeps the default, Espeak.
  if (const json::Value* type = member(doc, "phoneme_type"); type && !type->is_null()) {
    if (!type->is_string()) return make_error("phoneme_type is not a string");
    if (type->string == "espeak")
      config.phoneme_type = VoiceConfig::PhonemeType::Espeak;
    else if (type->string == "text")
      config.phoneme_type = VoiceConfig::PhonemeType::Text;
    else
      return make_error("phoneme_type `" + type->string + "` is not supported");
  }

  // A Text voice never reaches espeak-ng, so its espeak_voice stays empty and is not required.
  if (config.phoneme_type == VoiceConfig::PhonemeType::Espeak) {
    const json::Value* espeak = member(doc, "espeak");
    const json::Value* voice = espeak ? member(*espeak, "voice") : nullptr;
    if (!voice || !voice->is_string() || voice->string.empty())
      return make_error("espeak.voice is missing");
    config.espeak_voice = voice->string;
    // espeak-ng looks a voice name up as a path below its data folder: allow
    // names only ("ru", "en-us", "ru+f3"), never a path.
    const bool plain_name =
        std::all_of(config.espeak_voice.begin(), config.espeak_voice.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '+';
        });
    if (!plain_name)
      return make_error("espeak.voice `" + config.espeak_voice + "` is not a voice name");
  }

  if (const json::Value* inference = member(doc, "inference");
      inference && inference->is_object()) {
    // The fallbacks are the defaults already in `config`. An `inference` that is missing or not an
    // object leaves all three in place.
    auto noise = scale_value(*inference, "noise_scale", config.noise_scale);
    if (!noise) return std::move(noise).take_error();
    auto length = scale_value(*inference, "length_scale", config.length_scale);
    if (!length) return std::move(length).take_error();
    auto noise_w = scale_value(*inference, "noise_w", config.noise_w);
    if (!noise_w) return std::move(noise_w).take_error();
    config.noise_scale = *noise;
    config.length_scale = *length;
    config.noise_w = *noise_w;
  }

  if (const json::Value* speakers = member(doc, "num_speakers"); speakers && !speakers->is_null()) {
    const std::optional<std::int64_t> n = integer_of(*speakers);
    if (!n || *n < 1 || *n > std::numeric_limits<std::int32_t>::max())
      return make_error("num_speakers is not a positive integer");
    config.num_speakers = static_cast<std::uint32_t>(*n);
  }

  const json::Value* map = member(doc, "phoneme_id_map");
  if (!map || !map->is_object() || map->members.empty())
    return make_error("phoneme_id_map is missing or empty");
  for (const auto& [key, value] : map->members) {
    std::vector<std::int64_t> ids;
    auto add = [&](const json::Value& v) {
      const std::optional<std::int64_t> id = integer_of(v);
      if (!id || *id < 0) return false;
      ids.push_back(*id);
      return true;
    };
    // A single number counts as a list of one: 5 gives {5} and [5, 6] gives {5, 6}. An empty list,
    // or one with a negative or non-integer item such as [5, -1], fails the whole configuration.
    bool ok = value.is_array() ? !value.items.empty() : add(value);
    if (value.is_array())
      for (const auto& v : value.items) ok = ok && add(v);
    if (!ok)
      return make_error("phoneme_id_map entry " + json::quote(key) + " is not a list of ids");
    std::u32string symbol = nfd_code_points(key);
    // Lookup goes by single code point, so a key that is longer after decomposition is left out
    // without an error. If two keys decompose to the same code point, the later one replaces the
    // earlier.
    if (symbol.size() == 1) config.phoneme_id_map[symbol[0]] = std::move(ids);
  }
  return config;
}

std::vector<std::int64_t> phoneme_ids(const VoiceConfig& config, std::u32string_view phonemes,
                                      std::size_t* skipped) {
  // With the ids _ = 0, ^ = 1, $ = 2, a = 5 and b = 6, "ab" gives 1 0 5 0 6 0 2: seven ids, which
  // is the 2 * 2 + 3 reserved below. Symbols with several ids make the vector grow beyond that.
  std::vector<std::int64_t> ids;
  ids.reserve(phonemes.size() * 2 + 3);
  const auto& map = config.phoneme_id_map;
  auto pad = map.find(kPad);
  auto push_pad = [&] {
    if (pad != map.end()) ids.insert(ids.end(), pad->second.begin(), pad->second.end());
  };
  if (auto start = map.find(kStart); start != map.end()) {
    ids.insert(ids.end(), start->second.begin(), start->second.end());
    push_pad();
  }
  std::size_t missing = 0;
  for (char32_t p : phonemes) {
    // Frame symbols count as missing, so the text cannot put a start, end or pad id in the middle
    // of a sentence.
    auto it = is_frame_symbol(p) ? map.end() : map.find(p);
    if (it == map.end()) {
      ++missing;
      continue;
    }
    ids.insert(ids.end(), it->second.begin(), it->second.end());
    push_pad();
  }
  if (auto end = map.find(kEnd); end != map.end())
    ids.insert(ids.end(), end->second.begin(), end->second.end());
  if (skipped) *skipped = missing;
  return ids;
}

Result<std::vector<std::u32string>> phonemize(const VoiceConfig& config, std::string_view text) {
  std::vector<std::u32string> sentences;
  std::u32string sentence;
  const std::vector<Clause> clauses = split_clauses(text);

  if (config.phoneme_type == VoiceConfig::PhonemeType::Text) {
    for (const Clause& clause : clauses) {
      std::u32string symbols = nfd_code_points(text::trim(clause.text));
      // Trimming removed the space between clauses, so it is put back. The punctuation is still in
      // the text, and the terminator only decides where a sentence ends: "Да, нет. Ура" gives "Да,
      // нет." and "Ура".
      if (!sentence.empty() && !symbols.empty()) sentence.push_back(U' ');
      sentence += symbols;
      if (ends_sentence(clause.terminator)) close_sentence(sentences, sentence);
    }
    close_sentence(sentences, sentence);
    return sentences;
  }

  Espeak& e = espeak();
  std::lock_guard<std::mutex> lock(e.mutex);
  // Repeated although load has done it, because another voice may have switched the shared library
  // since. The lock is held over all clauses, so the voice cannot change between them.
  if (auto ready = espeak_ready(e, config.espeak_voice); !ready)
    return std::move(ready).take_error();
  for (const Clause& clause : clauses) {
    std::u32string phonemes = voice_phonemes(config, nfd_code_points(espeak_clause(clause.text)));
    if (!phonemes.empty() && !sentence.empty() && sentence.back() != U' ') sentence.push_back(U' ');
    sentence += phonemes;
    // Runs even when the clause has no phonemes left, so a sentence may consist of punctuation
    // alone.
    append_terminator(sentence, clause.terminator);
    if (ends_sentence(clause.terminator)) close_sentence(sentences, sentence);
  }
  close_sentence(sentences, sentence);
  return sentences;
}

// --- the voice -----------------------------------------------------------------

struct PiperVoice::Model {
  // Empty until load assigns the opened session.
  Ort::Session session{nullptr};
  std::string output_name;
  bool with_speaker = false;
};

PiperVoice::PiperVoice(VoiceConfig config, std::unique_ptr<Model> model)
    : config_(std::move(config)), model_(std::move(model)) {}

// Defined here because destroying the unique_ptr needs the complete Model, which the header only
// declares.
PiperVoice::~PiperVoice() = default;

Result<std::unique_ptr<PiperVoice>> PiperVoice::load(const fs::path& model_path,
                                                     const fs::path& config_path) {
  auto config_text = read_file(config_path);
  if (!config_text) return std::move(config_text).take_error();
  auto config = parse_voice_config(*config_text);
  if (!config)
    return make_error("voice configuration " + config_path.string() + ": " + config.error());

  // Setting the voice here makes an unknown name fail at load and not at the first synthesis. The
  // lock is released before the model is opened.
  if (config->phoneme_type == VoiceConfig::PhonemeType::Espeak) {
    Espeak& e = espeak();
    std::lock_guard<std::mutex> lock(e.mutex);
    if (auto ready = espeak_ready(e, config->espeak_voice); !ready)
      return std::move(ready).take_error();
  }

  auto model = std::make_unique<Model>();
  model->with_speaker = config->num_speakers > 1;
  try {
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    model->session = Ort::Session(ort_env(), model_path.c_str(), options);

    // The names are checked both ways so that run can feed them without looking. One speaker with
    // a model that has `sid` fails in the second loop; two speakers with a model that lacks it
    // fail in the first.
    std::vector<std::string> fed = {"input", "input_lengths", "scales"};
    if (model->with_speaker) fed.push_back("sid");
    std::vector<std::string> inputs = model->session.GetInputNames();
    for (const std::string& name : fed)
      if (std::find(inputs.begin(), inputs.end(), name) == inputs.end())
        return make_error("voice model " + model_path.string() + " has no input `" + name + "`");
    for (const std::string& name : inputs)
      if (std::find(fed.begin(), fed.end(), name) == fed.end())
        return make_error("voice model " + model_path.string() + " needs input `" + name +
                          "`, which a voice with " + std::to_string(config->num_speakers) +
                          " speaker(s) does not give");
    std::vector<std::string> outputs = model->session.GetOutputNames();
    if (outputs.empty()) return make_error("voice model " + model_path.string() + " has no output");
    model->output_name = outputs.front();
  } catch (const Ort::Exception& ex) {
    return make_error("onnxruntime: " + std::string(ex.what()));
  }
  // make_unique cannot reach the private constructor.
  return std::unique_ptr<PiperVoice>(new PiperVoice(std::move(*config), std::move(model)));
}

Result<std::vector<float>> PiperVoice::run(const std::vector<std::int64_t>& ids) const {
  try {
    Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // The tensors below wrap these local buffers without copying, so the buffers must live until
    // Run returns. The ids are copied because CreateTensor wants a pointer to non-const data.
    std::vector<std::int64_t> input = ids;
    // A batch of one: seven ids give the shape {1, 7} and the length {7}.
    std::array<std::int64_t, 2> input_shape = {1, static_cast<std::int64_t>(input.size())};
    std::array<std::int64_t, 1> lengths = {static_cast<std::int64_t>(input.size())};
    std::array<std::int64_t, 1> one = {1};
    // The model tells the scales apart by position only, so this order must stay.
    std::array<float, 3> scales = {config_.noise_scale, config_.length_scale, config_.noise_w};
    std::array<std::int64_t, 1> scales_shape = {3};
    std::array<std::int64_t, 1> speaker = {0};

    std::vector<Ort::Value> values;
    values.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, input.data(), input.size(),
                                                            input_shape.data(), 2));
    values.push_back(
        Ort::Value::CreateTensor<std::int64_t>(memory, lengths.data(), 1, one.data(), 1));
    values.push_back(
        Ort::Value::CreateTensor<float>(memory, scales.data(), 3, scales_shape.data(), 1));
    // Names and values are paired by index, so both must be filled in the same order.
    std::vector<const char*> names = {"input", "input_lengths", "scales"};
    if (model_->with_speaker) {
      values.push_back(
          Ort::Value::CreateTensor<std::int64_t>(memory, speaker.data(), 1, one.data(), 1));
      names.push_back("sid");
    }
    const char* output_name = model_->output_name.c_str();
    std::vector<Ort::Value> outputs = model_->session.Run(
        Ort::RunOptions{nullptr}, names.data(), values.data(), values.size(), &output_name, 1);
    if (outputs.empty() || !outputs.front().IsTensor())
      return make_error("the voice model gave no audio tensor");
    auto info = outputs.front().GetTensorTypeAndShapeInfo();
    // Must come before GetTensorData<float>, which gives the raw buffer as floats.
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
      return make_error("the voice model's audio is not 32-bit float");
    const float* data = outputs.front().GetTensorData<float>();
    // The element count multiplies all dimensions, so a shape like {1, 1, 1, N} gives N samples.
    // They are copied because `outputs` frees its buffer on return.
    return std::vector<float>(data, data + info.GetElementCount());
  } catch (const Ort::Exception& ex) {
    return make_error("onnxruntime: " + std::string(ex.what()));
  }
}

Result<std::vector<float>> PiperVoice::synthesize(std::string_view text) const {
  // The espeak-ng lock is released when phonemize returns, so the model runs without it. Text
  // without any sentence gives empty audio, not an error.
  auto sentences = phonemize(config_, text);
  if (!sentences) return std::move(sentences).take_error();
  std::vector<float> audio;
  for (const std::u32string& sentence : *sentences) {
    std::vector<std::int64_t> ids = phoneme_ids(config_, sentence);
    // Happens when the map has no start or end symbol and none of the sentence's phonemes.
    if (ids.empty()) continue;
    auto samples = run(ids);
    // One failed sentence discards the audio of those before it.
    if (!samples) return std::move(samples).take_error();
    audio.insert(audio.end(), samples->begin(), samples->end());
  }
  return audio;
}

}  // namespace velmora::piper
