// cmd_info.cpp - k5216a info: what the library reports about every module.
#include "cli.h"
#include "commands.h"
#include "eeprom_image.h"
#include "format.h"
#include "ranges.h"

#include "orv_k5216A.h"
#include "orv_k5216A_acq.h"

#include <cmath>
#include <iostream>

namespace k5216a_tool {

namespace {

// Gathers what the library reports about each module into one JSON document and prints it either
// as JSON or as text. The slots are opened first, and slot_info turns each into an object holding
// its kind, firmware levels, coefficients and dates. The port timing then runs on the first slot
// in that list, so the list has to be complete before it. The text output reads its values back
// from the same JSON, so a key renamed where it is written must be renamed in the printing code
// too.
json date_stamp(uint16_t a, uint16_t b, uint16_t c) { return json::array({a, b, c}); }

// A pair as the library loaded it; where the EEPROM's gain word lies
// outside the library's window (erased, or damaged), the library calibrates
// with its nominal gain, and "stored_gain" holds the word it replaced.
json pair(json j, const OpenSlot &s, int i, uint16_t gain, int16_t offset)
{
    j["gain"] = gain;
    j["offset"] = offset;
    // The word is read from the EEPROM again because the gain passed in may already be the nominal
    // one. The key is added only for an implausible word, and its presence alone is what
    // nominal_note tests.
    const uint16_t stored = read_word(s.slot, user_gain_word(s.current(), i));
    if (!gain_plausible(stored))
        j["stored_gain"] = stored;
    return j;
}

// A current module has a pair per channel, a voltage module a pair per range, so the entries carry
// either "channel" or "range". print_slot picks the key by the module kind.
json coefficients(const OpenSlot &s)
{
    json list = json::array();
    uint16_t gain = 0;
    int16_t offset = 0;
    if (s.current()) {
        for (int16_t ch = 0; ch < ORV_K5216A_CURRENT_CHANNELS; ++ch) {
            orv_k5216A_Read_mA_GainOffset(s.slot, ch, &gain, &offset);
            list.push_back(pair({{"channel", ch}}, s, ch, gain, offset));
        }
    } else {
        for (int16_t g = 0; g < kRanges; ++g) {
            orv_k5216A_ReadGainOffset(s.slot, g, &gain, &offset);
            // The range is stored by name; print_slot turns that name back into a gain code to
            // find the label, so it has to be one that gain_code_of accepts.
            list.push_back(pair({{"range", range(g).name}}, s, g, gain, offset));
        }
    }
    return list;
}

// "  nominal gain: the EEPROM's word is 0xFFFF (erased)", or "" for a stored pair.
std::string nominal_note(const json &c)
{
    if (!c.contains("stored_gain"))
        return "";
    const uint16_t stored = c["stored_gain"].get<uint16_t>();
    return "  nominal gain: the EEPROM's word is " +
           (stored == kErasedWord ? std::string("0xFFFF (erased)")
                                  : std::to_string(stored) + ", outside " + std::to_string(ORV_K5216A_GAIN_WINDOW_LOW) +
                                        "-" + std::to_string(ORV_K5216A_GAIN_WINDOW_HIGH));
}

json slot_info(const OpenSlot &s)
{
    uint16_t d[3] = {};
    json j = {{"slot", s.slot},
              {"module", s.current() ? "current" : "voltage"},
              {"inputs", s.channels},
              {"wiring", s.channels == 16 ? "single-ended" : "differential"},
              {"firmware",
               {{"level1", orv_k5216A_GetFirmwareVer_L1(s.slot)},
                {"level2", static_cast<uint16_t>(orv_k5216A_GetFirmwareVer_L2(s.slot))}}},
              {"coefficients", coefficients(s)}};
    // The key is left out when no serial is known, and print_slot checks for it before reading.
    if (s.serial)
        j["serial"] = *s.serial;
    // One buffer serves both dates: date_stamp copies the three words into the JSON before the
    // second load overwrites them.
    orv_k5216A_LoadUserDate(s.slot, &d[0], &d[1], &d[2]);
    j["user_date"] = date_stamp(d[0], d[1], d[2]);
    orv_k5216A_LoadDefaultDate(s.slot, &d[0], &d[1], &d[2]);
    j["default_date"] = date_stamp(d[0], d[1], d[2]);
    // Only a return of exactly 1 counts as set; any other value is shown as "not set".
    j["save_mark"] = orv_k5216A_HasSaveMark(s.slot) == 1;
    return j;
}

json library_info()
{
    char date[ORV_K5216A_LIB_DATE_SIZE] = {};
    orv_k5216A_GetLibDate(date);
    const uint32_t version = orv_k5216A_GetLibVersion();
    return {{"version", version}, {"version_hex", hex(version, 4)}, {"date", date}};
}

// The port access time on the first module's slot, measured.
json port_access(const json &slots)
{
    // With no module to time, the result is a JSON null, so a reader must check that there are
    // slots before it looks up "ns".
    if (slots.empty())
        return nullptr;
    const int32_t slot = slots[0]["slot"].get<int32_t>();
    const double ns = orv_k5216A_acq_port_access_ns(slot);
    // Rounded to a tenth of a nanosecond: 1234.56 becomes 12345.6, rounds to 12346 and is stored
    // as 1234.6.
    return {{"ns", std::round(ns * 10) / 10}, {"calls", ORV_K5216A_ACQ_PORT_TIMING_CALLS}, {"slot", slot},
            {"operation", "orv_k5216A_GetFirmwareVer_L1"}};
}

void print_slot(const json &j)
{
    std::cout << "\nslot " << j["slot"].get<int>() << ": " << j["module"].get<std::string>() << " module, "
              << j["inputs"].get<int>() << " " << j["wiring"].get<std::string>() << " inputs";
    if (j.contains("serial"))
        std::cout << " (serial " << j["serial"].get<uint32_t>() << ")";
    std::cout << "\n";
    std::cout << "  firmware       level 1: " << j["firmware"]["level1"].get<int>()
              << ", level 2: " << j["firmware"]["level2"].get<int>() << "\n";
    const bool current = j["module"] == "current";
    std::cout << "  coefficients   " << (current ? "channel" : "range  ") << "   gain  offset\n";
    for (const json &c : j["coefficients"]) {
        std::string name = current ? std::to_string(c["channel"].get<int>())
                                   : range(gain_code_of(c["range"].get<std::string>())).label;
        std::cout << "                 " << pad(name, 9) << right(std::to_string(c["gain"].get<int>()), 6)
                  << right(std::to_string(c["offset"].get<int>()), 8) << nominal_note(c) << "\n";
    }
    std::cout << "  user date      " << date_text(j["user_date"]) << "\n";
    std::cout << "  default date   " << date_text(j["default_date"]) << "\n";
    std::cout << "  save mark      " << (j["save_mark"].get<bool>() ? "set" : "not set") << "\n";
}

}  // namespace

int run_info(Context &ctx, const InfoOptions &o)
{
    // An explicit array, so that a scan that finds nothing prints [] and not null.
    json slots = json::array();
    // A slot asked for by number is opened outside the try, so a module in use ends the command
    // with the exception instead of being skipped.
    if (o.slot)
        slots.push_back(slot_info(ctx.open_slot(*o.slot)));
    else
        for (int slot = 0; slot < kSlots; ++slot) {
            try {
                // A slot that gives no module is passed over silently. Exceptions other than
                // InUseError still leave the loop and end the command.
                if (std::optional<OpenSlot> s = ctx.try_open_slot(slot))
                    slots.push_back(slot_info(*s));
            } catch (const InUseError &e) {   // another run's module: the others are shown
                // Goes to stderr, which keeps the JSON on stdout parsable.
                std::cerr << "k5216a info: " << e.what() << "; left out\n";
            }
        }
    json info = {{"library", library_info()}, {"port_access", port_access(slots)}, {"slots", slots}};
    if (o.json) {
        std::cout << info.dump(2) << "\n";
        return 0;
    }
    std::cout << "orv_k5216A library version " << info["library"]["version_hex"].get<std::string>() << ", "
              << info["library"]["date"].get<std::string>() << "\n";
    // Reached with an empty list only after a scan, and this branch also keeps the text below from
    // reading the null port_access.
    if (slots.empty())
        std::cout << "no module answers in any slot" << (ctx.bench() ? " (k5216a bench)" : "") << "\n";
    else
        std::cout << "port access " << fixed(info["port_access"]["ns"].get<double>() / 1000, 3) << " µs ("
                  << info["port_access"]["calls"].get<int>() << " calls of orv_k5216A_GetFirmwareVer_L1 on slot "
                  << info["port_access"]["slot"].get<int>() << ", the fastest round)\n";
    for (const json &s : slots)
        print_slot(s);
    return 0;
}

void add_info_command(CLI::App &app, Command &chosen)
{
    // Shared ownership keeps the options alive after this function returns: the parser fills them
    // in later, and the stored command reads them later still.
    auto o = std::make_shared<InfoOptions>();
    CLI::App *cmd = app.add_subcommand(
        "info", "Identify every module: kind, wiring, firmware levels, library version and date, the "
                "coefficients in use, date stamps and save mark, and the time of one port access, measured");
    add_slot_option(cmd, o->slot)->description("only this slot (0 to 7)");
    cmd->add_flag("--json", o->json, "print JSON");
    // Parsing only records the command in chosen, which is held by reference and must outlive the
    // parse; run_info runs when the caller invokes it with a Context.
    cmd->callback([&chosen, o] { chosen = [o](Context &ctx) { return run_info(ctx, *o); }; });
}

}  // namespace k5216a_tool
