// bench_spec.cpp - the bench description: default bench, JSON form and its
// validation, signals.
#include "bench_spec.h"

#include "fp_traps_held.h"
#include "text_excerpt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <set>

namespace orvsim {

namespace {

// The position of a name is its key in ModuleSpec::errors and its index into the voltage gain and
// offset coefficients: "2.5V" is key 2. Reordering the list would move errors to other ranges.
const char *const kModuleRanges[] = {"10V", "5V", "2.5V", "1.25V"};

// Six significant digits, for text a person reads: 0.005 stays "0.005", but 1234567 becomes
// "1.23457e+06", so the result is not fit for reading a value back.
std::string general(double value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", value);
    return buf;
}

// A bound in a message, whole numbers in full: "10000000".
std::string limit(double value)
{
    char buf[32];
    // Plain %g would turn 10000000 into "1e+07"; 15 digits keep it whole and still hide the binary
    // tail of a fraction such as 0.1.
    std::snprintf(buf, sizeof buf, "%.15g", value);
    return buf;
}

// ---- validation helpers ---------------------------------------------------------

[[noreturn]] void fail(const std::string &where, const std::string &what)
{
    throw BenchError(where + ": " + what);
}

// Builds the path that error messages show. An empty where is the top level of the bench, which
// gives "version" rather than ".version".
std::string field(const std::string &where, const std::string &key)
{
    return where.empty() ? key : where + "." + key;
}

void expect_object(const json &j, const std::string &where)
{
    if (!j.is_object())
        fail(where.empty() ? "bench" : where, "must be a JSON object");
}

// Refuses unknown names, so a misspelled optional field is an error instead of silently taking its
// default. Callers run expect_object first, because the keys of an object are what is walked here.
void only_keys(const json &obj, const std::string &where, const std::set<std::string> &keys)
{
    for (const auto &item : obj.items())
        if (!keys.count(item.key()))
            fail(field(where, item.key()), "unknown field");
}

// Without a fallback the key is required. The fallback itself is returned unchecked, and a key
// that is present with null counts as a wrong value, not as a missing one.
double number(const json &obj, const std::string &key, const std::string &where,
              std::optional<double> fallback)
{
    auto it = obj.find(key);
    if (it == obj.end()) {
        if (!fallback)
            fail(field(where, key), "missing");
        return *fallback;
    }
    // The type test must come first: get<double> throws the JSON library's own exception on a
    // string, which would lose the field's path.
    if (!it->is_number() || !std::isfinite(it->get<double>()))
        fail(field(where, key), "must be a number");
    return it->get<double>();
}

// A whole number 0 or above, however the JSON value holds it.
std::optional<uint64_t> whole(const json &v)
{
    // The parser stores 5 as unsigned, while a value built in code from an int is signed, so both
    // forms are taken. Testing unsigned first also keeps values above the int64_t maximum intact.
    // 2.0 is a floating-point value and gives nullopt.
    if (v.is_number_unsigned())
        return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0)
        return static_cast<uint64_t>(v.get<int64_t>());
    return std::nullopt;
}

// Both bounds are inclusive. Callers cast the result to narrower types and rely on hi for that, so
// a wider hi needs a look at the cast. The fallback is not held against the bounds.
uint64_t integer(const json &obj, const std::string &key, const std::string &where,
                 std::optional<uint64_t> fallback, uint64_t lo, uint64_t hi)
{
    auto it = obj.find(key);
    if (it == obj.end()) {
        if (!fallback)
            fail(field(where, key), "missing");
        return *fallback;
    }
    const std::optional<uint64_t> v = whole(*it);
    if (!v || *v < lo || *v > hi)
        fail(field(where, key),
             "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return *v;
}

// Returns the matching entry of options; a null fallback makes the key required. A value that is
// not a string matches nothing and ends in the same message as an unknown word.
std::string choice(const json &obj, const std::string &key, const std::string &where,
                   const char *fallback, const std::vector<std::string> &options)
{
    auto it = obj.find(key);
    if (it == obj.end()) {
        if (!fallback)
            fail(field(where, key), "missing");
        return fallback;
    }
    std::string list;
    for (const std::string &o : options) {
        if (it->is_string() && it->get<std::string>() == o)
            return o;
        // The list grows while the search runs, so it is complete exactly when no option matched
        // and the message needs it, as in "V", "mA".
        list += (list.empty() ? "\"" : ", \"") + o + "\"";
    }
    fail(field(where, key), "must be one of " + list);
}

// The result refers into obj when the key is there, so obj must outlive it. An absent key reads as
// an empty list.
const json &array(const json &obj, const std::string &key, const std::string &where)
{
    // Static, because a reference to it is returned and has to stay valid after the call.
    static const json empty = json::array();
    auto it = obj.find(key);
    if (it == obj.end())
        return empty;
    if (!it->is_array())
        fail(field(where, key), "must be a JSON array");
    return *it;
}

std::string indexed(const std::string &where, size_t i) { return where + "[" + std::to_string(i) + "]"; }

// ---- signals ----------------------------------------------------------------------

constexpr double kPi = 3.14159265358979323846;

// Decides which check validate_param makes: a number within its bounds, a whole number from 0, a
// non-empty string or a boolean.
enum class Rule { Number, Count, Text, Flag };

// A number's bounds: lo to hi, or above 0 and at most hi when above_zero.
struct Bounds {
    double lo = 0, hi = 0;
    bool above_zero = false;
};

struct ParamRule {
    const char *key;
    Rule rule;
    const char *help;
    // Read for Rule::Number alone; validate_param returns before it gets here for the other rules,
    // so their rows leave it out.
    Bounds bounds{};
};

constexpr Bounds kLevel{-Signal::kMaxLevel, Signal::kMaxLevel};
constexpr Bounds kSpread{0, Signal::kMaxLevel};
constexpr Bounds kSeconds{0, Signal::kMaxSeconds};
// Differs from kSeconds in refusing 0: a ramp needs a period, whereas at_s and dt_s may be 0.
constexpr Bounds kPeriod{0, Signal::kMaxSeconds, true};

// One row per parameter name, shared by every kind that uses the name: "level" has the same bounds
// in dc and sine. A name that kKindRules lists without a row here would be checked by the first
// row, because param_rule falls back to it. The row order is also the order of signal_params().
const ParamRule kParamRules[] = {
    {"level", Rule::Number, "dc level; for sine the level it swings around", kLevel},
    {"amplitude", Rule::Number, "sine amplitude", kLevel},
    {"hz", Rule::Number, "sine frequency", {0, Signal::kMaxHz, true}},
    {"phase_deg", Rule::Number, "sine phase in degrees", {-360, 360}},
    {"low", Rule::Number, "ramp start value", kLevel},
    {"high", Rule::Number, "ramp end value", kLevel},
    {"period_s", Rule::Number, "ramp period in seconds", kPeriod},
    {"before", Rule::Number, "step value before the step", kLevel},
    {"after", Rule::Number, "step value after the step", kLevel},
    {"at_s", Rule::Number, "step time, seconds after the program starts", kSeconds},
    {"mean", Rule::Number, "noise mean", kLevel},
    {"sigma", Rule::Number, "noise standard deviation", kSpread},
    {"seed", Rule::Count, "noise seed"},
    {"file", Rule::Text, "waveform file: one value per line, or time_s,value"},
    {"dt_s", Rule::Number, "waveform sample spacing for one-value lines", kSeconds},
    {"loop", Rule::Flag, "waveform repeats (true) or holds its last value"},
    {"noise_sigma", Rule::Number, "Gaussian noise added to any kind", kSpread},
    {"noise_seed", Rule::Count, "seed of the added noise"},
};

// A Rule added without a case of its own would be reported as Number by the final return.
ParamValue param_value(Rule rule)
{
    switch (rule) {
    case Rule::Count: return ParamValue::Count;
    case Rule::Text: return ParamValue::File;
    case Rule::Flag: return ParamValue::Flag;
    case Rule::Number: break;
    }
    return ParamValue::Number;
}

// Makes no checks of its own: the signal must have passed validate_signal. The fallback stands in
// for an optional parameter that was left out, such as a sine's level.
double param(const json &s, const char *key, double fallback = 0.0)
{
    return s.contains(key) ? s.at(key).get<double>() : fallback;
}

// Every signal that leaves its seed out gets 1, so such signals share one seed. The dereference
// relies on validate_param having refused anything that whole() does not take.
uint64_t seed(const json &s, const char *key)
{
    return s.contains(key) ? *whole(s.at(key)) : 1;
}

// A value in the signal's unit: "4 V".
std::string amount(const json &s, const char *key, const std::string &unit)
{
    return general(param(s, key)) + " " + unit;
}

// Validation looks at the file name alone; the file is first used here. A signal that passed
// validate_signal can therefore still fail when it is made, which is why check_signals exists.
Signal waveform_signal(const json &s)
{
    std::string error;
    std::optional<Signal> sig =
        Signal::from_csv(s.at("file").get<std::string>(), param(s, "dt_s"), s.value("loop", true), &error);
    if (!sig)
        throw BenchError("waveform signal: " + error);
    return *sig;
}

// Every signal kind: its parameters, how the model makes it and how a
// person reads it (u: the unit).
struct KindRule {
    const char *kind;
    // These names, the optional ones and kCommonKeys together are all that validate_signal lets
    // through for the kind. The make and describe functions count on that check and read their
    // keys without repeating it.
    std::vector<const char *> required;
    std::vector<const char *> optional;
    Signal (*make)(const json &s);
    std::string (*describe)(const json &s, const std::string &u);
};

// The order sets that of signal_kinds() and of the choices in the message for a wrong kind. A new
// kind needs its row here and, for each new parameter name, a row in kParamRules.
const KindRule kKindRules[] = {
    {"dc", {"level"}, {},
     [](const json &s) { return Signal::dc(param(s, "level")); },
     [](const json &s, const std::string &u) { return "dc " + amount(s, "level", u); }},
    {"sine", {"amplitude", "hz"}, {"level", "phase_deg"},
     [](const json &s) {
         // The bench holds the phase in degrees and the model gets radians: 90 becomes 90 * kPi /
         // 180, about 1.5708.
         return Signal::sine(param(s, "amplitude"), param(s, "hz"), param(s, "level"),
                             param(s, "phase_deg") * kPi / 180.0);
     },
     [](const json &s, const std::string &u) {
         // A level of 0 or none is left out of the text: amplitude 4 at 10 Hz reads "sine 4 V
         // amplitude, 10 Hz", and a level of 12 would add ", around 12 V".
         return "sine " + amount(s, "amplitude", u) + " amplitude, " + general(param(s, "hz")) + " Hz" +
                (param(s, "level") != 0 ? ", around " + amount(s, "level", u) : "");
     }},
    {"ramp", {"low", "high", "period_s"}, {},
     [](const json &s) { return Signal::ramp(param(s, "low"), param(s, "high"), param(s, "period_s")); },
     [](const json &s, const std::string &u) {
         return "ramp " + amount(s, "low", u) + " to " + amount(s, "high", u) + " every " +
                general(param(s, "period_s")) + " s";
     }},
    {"step", {"before", "after", "at_s"}, {},
     [](const json &s) { return Signal::step(param(s, "before"), param(s, "after"), param(s, "at_s")); },
     [](const json &s, const std::string &u) {
         return "step " + amount(s, "before", u) + " to " + amount(s, "after", u) + " at " +
                general(param(s, "at_s")) + " s";
     }},
    {"noise", {"sigma"}, {"mean", "seed"},
     [](const json &s) { return Signal::noise(param(s, "mean"), param(s, "sigma"), seed(s, "seed")); },
     [](const json &s, const std::string &u) {
         return "noise around " + amount(s, "mean", u) + ", sigma " + amount(s, "sigma", u);
     }},
    {"waveform", {"file"}, {"dt_s", "loop"}, waveform_signal,
     [](const json &s, const std::string &u) { return "waveform from " + s.at("file").get<std::string>() + " " + u; }},
    {"counting", {}, {},
     [](const json &) { return Signal::counting(); },
     [](const json &, const std::string &) {
         // The explicit std::string is needed: with a bare literal the lambda would return const
         // char * and no longer convert to the describe function pointer.
         return std::string("counting pattern (raw words carry input and sequence number)");
     }},
};

// Accepted for every kind. "input" is not among them, so read_inputs has to take it out before the
// check.
const char *const kCommonKeys[] = {"kind", "unit", "noise_sigma", "noise_seed"};

const ParamRule &param_rule(const std::string &key)
{
    for (const ParamRule &p : kParamRules)
        if (key == p.key)
            return p;
    return kParamRules[0];   // not reached: keys are checked first
}

const KindRule &kind_rule(const std::string &kind)
{
    for (const KindRule &k : kKindRules)
        if (kind == k.kind)
            return k;
    return kKindRules[0];   // not reached: the kind is checked first
}

void validate_param(const json &s, const std::string &key, const std::string &where)
{
    const json &v = s.at(key);
    const std::string at = field(where, key);
    switch (param_rule(key).rule) {
    case Rule::Text:
        if (!v.is_string() || v.get<std::string>().empty())
            fail(at, "must be a file name");
        return;
    case Rule::Flag:
        if (!v.is_boolean())
            fail(at, "must be true or false");
        return;
    case Rule::Count:
        if (!whole(v))
            fail(at, "must be a whole number 0 or above");
        return;
    case Rule::Number:
        break;
    }
    const Bounds &b = param_rule(key).bounds;
    // Anything but a number becomes NaN, for which every comparison is false. The tests below are
    // written as negated "in range" conditions so that NaN is refused; turned round to d < lo || d
    // > hi they would let it pass.
    const double d = v.is_number() ? v.get<double>() : std::nan("");
    // Comes before the general range test so that a period of 0 is told "above 0"; the test below
    // would accept it, as its lower bound is 0.
    if (b.above_zero && !(d > 0 && d <= b.hi))
        fail(at, "must be above 0 and at most " + limit(b.hi));
    if (!(d >= b.lo && d <= b.hi))
        fail(at, "must be a number from " + limit(b.lo) + " to " + limit(b.hi));
}

// ---- modules ----------------------------------------------------------------------

const std::vector<std::string> kModuleKinds = {"voltage", "current"};
// read_module compares against these words and bench_to_json writes them, so a changed spelling
// must change in all three places.
const std::vector<std::string> kWirings = {"differential", "single-ended"};
const std::vector<std::string> kEepromContents = {"factory", "erased"};

// Fills m.errors, keyed by channel on a current module and by range index on a voltage module. The
// module type must be set before the call, since it picks which field names an entry may have.
void read_errors(const json &list, const std::string &where, ModuleSpec &m)
{
    for (size_t i = 0; i < list.size(); ++i) {
        const json &e = list[i];
        const std::string at = indexed(where, i);
        expect_object(e, at);
        unsigned key = 0;
        if (m.is_current()) {
            only_keys(e, at, {"channel", "gain", "offset"});
            key = static_cast<unsigned>(integer(e, "channel", at, std::nullopt, 0, 7));
        } else {
            only_keys(e, at, {"range", "gain", "offset"});
            const std::vector<std::string> ranges(std::begin(kModuleRanges), std::end(kModuleRanges));
            const std::string r = choice(e, "range", at, nullptr, ranges);
            // choice() returned one of these very strings, so the search always finds it; "1.25V"
            // gives key 3.
            key = static_cast<unsigned>(std::find(ranges.begin(), ranges.end(), r) - ranges.begin());
        }
        // An entry may give just one of the two: the defaults, gain 1 and offset 0, are those of a
        // front end without error.
        FrontEndError fe{number(e, "gain", at, 1.0), number(e, "offset", at, 0.0)};
        // The coefficient that corrects the gain must stay a 16-bit word the
        // library accepts (25001 to 39999).
        if (fe.gain < 0.85 || fe.gain > 1.3)
            fail(field(at, "gain"), "must lie between 0.85 and 1.3");
        if (std::fabs(fe.offset) > 2000)
            fail(field(at, "offset"), "must lie between -2000 and 2000 counts");
        // Checked before storing, as the assignment below would let a second entry for the same
        // key silently replace the first.
        if (m.errors.count(key))
            fail(at, "repeats the errors of " + error_key_name(m, key));
        m.errors[key] = fe;
    }
}

// The bound on the input number comes from the module, so read_module settles type and wiring
// before it calls this.
void read_inputs(const json &list, const std::string &where, ModuleSpec &m)
{
    for (size_t i = 0; i < list.size(); ++i) {
        const json &in = list[i];
        const std::string at = indexed(where, i);
        expect_object(in, at);
        unsigned input = static_cast<unsigned>(integer(in, "input", at, std::nullopt, 0, m.input_count() - 1));
        if (m.inputs.count(input))
            fail(at, "input " + std::to_string(input) + " is listed twice");
        // Works on a copy without "input", which validate_signal would refuse as an unknown
        // parameter. The number lives on as the map key, and signal_entry puts it back for
        // writing.
        json s = in;
        s.erase("input");
        validate_signal(s, at);
        m.inputs[input] = s;
    }
}

ModuleSpec read_module(const json &j, const std::string &where)
{
    expect_object(j, where);
    // "slot" is allowed here although bench_from_json is the one that reads it; without it every
    // module would fail as having an unknown field.
    only_keys(j, where, {"slot", "module", "wiring", "serial", "firmware", "eeprom", "fifo_depth",
                         "errors", "inputs"});
    ModuleSpec m;
    m.type = choice(j, "module", where, "voltage", kModuleKinds) == "current" ? InputType::Current
                                                                              : InputType::Voltage;
    m.single_ended = choice(j, "wiring", where, "differential", kWirings) == "single-ended";
    if (m.is_current() && m.single_ended)
        fail(field(where, "wiring"), "a current module has 8 differential inputs");
    m.serial = static_cast<uint32_t>(integer(j, "serial", where, std::nullopt, kMinSerial, kMaxSerial));
    if (auto fw = j.find("firmware"); fw != j.end()) {
        const bool pair = fw->is_array() && fw->size() == 2;
        // Everything unusable is turned into one above the maximum, so the single test below
        // catches a wrong shape, a negative number and a too large one alike. For [2, -1], whole()
        // gives nothing for -1 and l2 becomes kMaxFirmwareL2 + 1. Without the field the defaults
        // of ModuleSpec stay.
        const uint64_t l1 = pair ? whole((*fw)[0]).value_or(kMaxFirmwareL1 + 1) : kMaxFirmwareL1 + 1;
        const uint64_t l2 = pair ? whole((*fw)[1]).value_or(kMaxFirmwareL2 + 1) : kMaxFirmwareL2 + 1;
        if (l1 > kMaxFirmwareL1 || l2 > kMaxFirmwareL2)
            fail(field(where, "firmware"), "must be [level 1 (0-15), level 2 (0-255)]");
        m.firmware_l1 = static_cast<uint8_t>(l1);
        m.firmware_l2 = static_cast<uint8_t>(l2);
    }
    m.eeprom = choice(j, "eeprom", where, "factory", kEepromContents) == "erased" ? EepromContents::Erased
                                                                                 : EepromContents::Factory;
    m.fifo_depth = static_cast<unsigned>(integer(j, "fifo_depth", where, K5216AModel::kDefaultFifoDepth, 1,
                                                 K5216AModel::kMaxFifoDepth));
    // From here on the module's type and wiring are final; both readers depend on them for their
    // keys and limits.
    read_errors(array(j, "errors", where), field(where, "errors"), m);
    read_inputs(array(j, "inputs", where), field(where, "inputs"), m);
    return m;
}

// The slots of "trigger_line", each once; every slot without the field.
std::bitset<kBenchSlots> read_trigger_line(const json &j)
{
    std::bitset<kBenchSlots> line;
    // A missing field and an empty list are opposites: the first puts every slot on the line, the
    // second none.
    if (!j.contains("trigger_line"))
        return line.set();
    const json &list = array(j, "trigger_line", "");
    for (size_t i = 0; i < list.size(); ++i) {
        const std::optional<uint64_t> slot = whole(list[i]);
        // The empty result is tested first, so a slot given as -1 or 2.5 is refused without being
        // dereferenced.
        if (!slot || *slot >= kBenchSlots)
            fail(indexed("trigger_line", i), "must be a whole number from 0 to " + std::to_string(kBenchSlots - 1));
        if (line[*slot])
            fail(indexed("trigger_line", i), "slot " + std::to_string(*slot) + " is listed twice");
        line.set(*slot);
    }
    return line;
}

// The reverse of the split in read_inputs. A stored signal has no "input" key, so the update
// cannot overwrite the number.
json signal_entry(unsigned input, const json &s)
{
    json e = {{"input", input}};
    e.update(s);
    return e;
}

}  // namespace

// ---- signals ------------------------------------------------------------------------

const std::vector<SignalParam> &signal_params()
{
    // Built once, on the first call, and kept for the rest of the program, so callers may hold on
    // to the reference.
    static const std::vector<SignalParam> params = [] {
        std::vector<SignalParam> v;
        for (const ParamRule &p : kParamRules)
            v.push_back({p.key, p.help, param_value(p.rule)});
        return v;
    }();
    return params;
}

std::vector<std::string> signal_kinds()
{
    std::vector<std::string> v;
    for (const KindRule &k : kKindRules)
        v.emplace_back(k.kind);
    return v;
}

// The kind is settled first because it decides which other keys are allowed. Unknown keys are
// reported before missing ones: a dc signal with "levle" is told that "levle" is not a parameter,
// not that level is missing. Throws BenchError at the first fault.
void validate_signal(const json &s, const std::string &where)
{
    expect_object(s, where);
    const KindRule &k = kind_rule(choice(s, "kind", where, nullptr, signal_kinds()));
    std::set<std::string> allowed(std::begin(kCommonKeys), std::end(kCommonKeys));
    allowed.insert(k.required.begin(), k.required.end());
    allowed.insert(k.optional.begin(), k.optional.end());
    for (const auto &item : s.items()) {
        if (!allowed.count(item.key()))
            fail(field(where, item.key()), std::string("not a parameter of a ") + k.kind + " signal");
        if (item.key() != "kind" && item.key() != "unit")
            validate_param(s, item.key(), where);
    }
    for (const char *key : k.required)
        if (!s.contains(key))
            fail(field(where, key), std::string("missing (a ") + k.kind + " signal needs it)");
    // Called for its check alone; the returned unit is dropped. Signals without a unit are read as
    // "V".
    choice(s, "unit", where, "V", {"V", "mA"});
}

// Expects a signal that validate_signal accepted. An unchecked kind would quietly be made as dc,
// the first row of kKindRules.
Signal make_signal(const json &s)
{
    Signal sig = kind_rule(s.at("kind").get<std::string>()).make(s);
    // Independent of the kind, so even a "noise" signal can carry this second noise, with a seed
    // of its own.
    if (s.contains("noise_sigma"))
        sig.with_noise(param(s, "noise_sigma"), seed(s, "noise_seed"));
    if (s.value("unit", "V") == "mA")
        sig.in_mA();
    return sig;
}

// An input the bench does not list gets a steady 0. The slot serves the error text alone, which
// then reads like "slot 2, input 3: waveform signal: ...".
Signal input_signal(const ModuleSpec &m, int slot, unsigned input)
{
    auto it = m.inputs.find(input);
    if (it == m.inputs.end())
        return Signal::dc(0.0);
    try {
        return make_signal(it->second);
    } catch (const BenchError &e) {
        throw BenchError("slot " + std::to_string(slot) + ", input " + std::to_string(input) + ": " + e.what());
    }
}

// Makes each listed signal and throws it away, so that one that cannot be made, such as a waveform
// that does not load, raises its BenchError here. Stops at the first.
void check_signals(const ModuleSpec &m, int slot)
{
    for (const auto &entry : m.inputs)
        input_signal(m, slot, entry.first);
}

// For example, dc at -2 with noise_sigma 0.005 on a voltage module reads "dc -2 V, noise sigma
// 0.005 V".
std::string describe_signal(const json &s, const ModuleSpec &m)
{
    const std::string u = signal_unit(s, m);
    std::string d = kind_rule(s.at("kind").get<std::string>()).describe(s, u);
    if (s.contains("noise_sigma"))
        d += ", noise sigma " + amount(s, "noise_sigma", u);
    return d;
}

std::string signal_unit(const json &s, const ModuleSpec &m)
{
    // On a current module the answer is mA whatever the signal's own unit says.
    return m.is_current() ? "mA" : s.value("unit", std::string("V"));
}

// ---- modules --------------------------------------------------------------------------

Coefficients module_errors(const ModuleSpec &m)
{
    // The model's front end reads raw = (ideal - offset) * 32768 / gain for
    // coefficients (gain, offset); raw = G * ideal + O gives these.
    Coefficients c = factory_coefficients(m.serial);
    // Solving the two formulas for the coefficients gives gain = 32768 / G and offset = -O / G.
    // With G = 1.25 and O = 100 that is 26214 and -80, and (ideal + 80) * 1.25 is 1.25 * ideal +
    // 100 again. Keys without an entry keep the factory coefficients of the serial.
    for (const auto &[key, e] : m.errors) {
        // The limits in read_errors keep both casts in range: gain 0.85 gives 38551 and 1.3 gives
        // 25206, while the largest offset, 2000 / 0.85, is about 2353.
        uint16_t gain = static_cast<uint16_t>(std::lround(32768.0 / e.gain));
        int16_t offset = static_cast<int16_t>(std::lround(-e.offset / e.gain));
        if (m.is_current()) {
            c.ch_gain[key] = gain;
            c.ch_offset[key] = offset;
        } else {
            c.gain[key] = gain;
            c.offset[key] = offset;
        }
    }
    return c;
}

std::string module_kind(const ModuleSpec &m)
{
    if (m.is_current())
        return "current module, 8 differential current inputs";
    return m.single_ended ? "voltage module, 16 single-ended inputs" : "voltage module, 8 differential inputs";
}

// On a voltage module the key indexes kModuleRanges unchecked, so it must be one that read_errors
// or range_key produced.
std::string error_key_name(const ModuleSpec &m, unsigned key)
{
    return m.is_current() ? "channel " + std::to_string(key) : std::string(kModuleRanges[key]);
}

// The name must match exactly: "2.5V" gives 2, while "2.5" or "2.5v" gives nothing.
std::optional<unsigned> range_key(const std::string &name)
{
    for (unsigned key = 0; key < std::size(kModuleRanges); ++key)
        if (name == kModuleRanges[key])
            return key;
    return std::nullopt;
}

// ---- the bench ----------------------------------------------------------------------

BenchSpec default_bench()
{
    // This bench is built directly and skips the checks of bench_from_json, so edits must keep its
    // rules by hand: distinct serials, inputs the module has and parameters that fit the kind.
    BenchSpec b;

    ModuleSpec diff;
    diff.serial = 1001;
    diff.inputs[0] = {{"kind", "dc"}, {"level", 1.25}};
    diff.inputs[1] = {{"kind", "sine"}, {"amplitude", 4.0}, {"hz", 10.0}};
    diff.inputs[2] = {{"kind", "ramp"}, {"low", -5.0}, {"high", 5.0}, {"period_s", 0.5}};
    diff.inputs[3] = {{"kind", "dc"}, {"level", -2.0}, {"noise_sigma", 0.005}};
    // A current on an input of a voltage module, hence the explicit unit; the current module below
    // gives its levels without one.
    diff.inputs[4] = {{"kind", "dc"}, {"level", 12.0}, {"unit", "mA"}};
    b.slots[0] = diff;

    ModuleSpec single;
    single.serial = 1002;
    single.single_ended = true;
    single.inputs[0] = {{"kind", "dc"}, {"level", 0.5}};
    single.inputs[1] = {{"kind", "sine"}, {"amplitude", 1.0}, {"hz", 50.0}};
    single.inputs[8] = {{"kind", "dc"}, {"level", 3.3}};
    single.inputs[15] = {{"kind", "counting"}};
    b.slots[1] = single;

    ModuleSpec cur;
    cur.serial = 1003;
    cur.type = InputType::Current;
    cur.inputs[0] = {{"kind", "dc"}, {"level", 4.0}};
    cur.inputs[1] = {{"kind", "dc"}, {"level", 12.0}};
    // Amplitude 8 around 12 swings from 4 to 20.
    cur.inputs[2] = {{"kind", "sine"}, {"amplitude", 8.0}, {"hz", 5.0}, {"level", 12.0}};
    cur.inputs[3] = {{"kind", "ramp"}, {"low", 4.0}, {"high", 20.0}, {"period_s", 1.0}};
    b.slots[2] = cur;
    return b;
}

json parse_bench_json(const std::string &text)
{
    // The JSON library's lexer takes a NUL byte for the end of the input, so whatever follows it
    // would be ignored without a word. The position is counted from 1, like the one in the parse
    // errors below.
    if (const size_t nul = text.find('\0'); nul != std::string::npos)
        throw BenchError("not valid JSON: a NUL byte at byte " + std::to_string(nul + 1));
    const FpTrapsHeld held;   // a number that overflows is refused, not trapped
    // Called by the parser as it goes, so too deep a nesting stops the parse at once instead of
    // after the whole value is built. Returning true keeps the element.
    const json::parser_callback_t depth_limit = [](int depth, json::parse_event_t, json &) {
        if (depth > kMaxJsonDepth)
            throw BenchError("not valid JSON: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        return true;
    };
    try {
        return json::parse(text, depth_limit);
    } catch (const json::parse_error &e) {
        // The library counts bytes from 1 and uses 0 when it has no position. The excerpt starts
        // half a window before the fault, or at the start of the text: were kExcerptChars 40, a
        // fault at byte 501 would show the text from offset 480.
        const size_t at = e.byte > 0 ? e.byte - 1 : 0;
        const size_t from = at > kExcerptChars / 2 ? at - kExcerptChars / 2 : 0;
        // substr throws when its start lies past the end, hence the min.
        throw BenchError("not valid JSON at byte " + std::to_string(e.byte) + " (near " +
                         excerpt(text.substr(std::min(from, text.size()), kExcerptChars)) + ")");
    } catch (const json::exception &) {
        // parse_error derives from json::exception and so has to be caught before it. What is left
        // for this handler is a number such as 1e999.
        throw BenchError("not valid JSON: a number beyond the range of a double");
    }
}

std::vector<int> trigger_line_slots(const BenchSpec &bench)
{
    std::vector<int> slots;
    for (int slot = 0; slot < kBenchSlots; ++slot)
        if (bench.trigger_line[slot])
            slots.push_back(slot);
    return slots;
}

BenchSpec bench_from_json(const json &j)
{
    expect_object(j, "");
    only_keys(j, "", {"version", "port_ns", "modules", "trigger_line"});
    // The wide range lets version 2 reach the message about the format instead of one about
    // limits.
    if (integer(j, "version", "", std::nullopt, 0, std::numeric_limits<uint32_t>::max()) != 1)
        fail("version", "must be 1 (this is format version 1)");
    BenchSpec b;
    b.port_ns = static_cast<uint32_t>(integer(j, "port_ns", "", 0, 0, kMaxPortNs));
    std::set<uint32_t> serials;
    const json &modules = array(j, "modules", "");
    for (size_t i = 0; i < modules.size(); ++i) {
        const std::string at = indexed("modules", i);
        expect_object(modules[i], at);
        // Read ahead of the rest of the module so that the messages from read_module can name the
        // slot, as in "modules[2] (slot 5).serial".
        unsigned slot = static_cast<unsigned>(integer(modules[i], "slot", at, std::nullopt, 0, kBenchSlots - 1));
        if (b.slots[slot])
            fail(at, "slot " + std::to_string(slot) + " holds another module already");
        ModuleSpec m = read_module(modules[i], at + " (slot " + std::to_string(slot) + ")");
        // insert() reports false for a serial already seen. Serials must differ because
        // PluggedBench picks a module's EEPROM image file by its serial; two alike would share one
        // file.
        if (!serials.insert(m.serial).second)
            fail(field(at, "serial"), "two modules carry serial " + std::to_string(m.serial));
        b.slots[slot] = m;
    }
    // The line may name slots without a module; PluggedBench::fire_trigger_line passes over them.
    b.trigger_line = read_trigger_line(j);
    return b;
}

// Writes the form that bench_from_json reads. Module defaults are written out, whereas port_ns and
// trigger_line are left out when their absence means the same.
json bench_to_json(const BenchSpec &bench)
{
    json modules = json::array();
    for (int slot = 0; slot < kBenchSlots; ++slot) {
        if (!bench.slots[slot])
            continue;
        const ModuleSpec &m = *bench.slots[slot];
        json errors = json::array();
        for (const auto &[key, e] : m.errors) {
            // The key goes back to the field it came from: channel number or range name, so key 0
            // of a voltage module is written as "10V".
            json entry = m.is_current() ? json{{"channel", key}} : json{{"range", kModuleRanges[key]}};
            entry["gain"] = e.gain;
            entry["offset"] = e.offset;
            errors.push_back(entry);
        }
        json inputs = json::array();
        for (const auto &[input, s] : m.inputs)
            inputs.push_back(signal_entry(input, s));
        modules.push_back({{"slot", slot},
                           {"module", m.is_current() ? "current" : "voltage"},
                           {"wiring", m.single_ended ? "single-ended" : "differential"},
                           {"serial", m.serial},
                           {"firmware", {m.firmware_l1, m.firmware_l2}},
                           {"eeprom", m.eeprom == EepromContents::Erased ? "erased" : "factory"},
                           {"fifo_depth", m.fifo_depth},
                           {"errors", errors},
                           {"inputs", inputs}});
    }
    json j = {{"version", 1}};
    if (bench.port_ns != 0)
        j["port_ns"] = bench.port_ns;
    j["modules"] = modules;
    // Only a line with every slot may be left out. One with no slot has to be written as an empty
    // list, since a missing field would read back as all slots.
    if (!bench.trigger_line.all())
        j["trigger_line"] = trigger_line_slots(bench);
    return j;
}

}  // namespace orvsim
