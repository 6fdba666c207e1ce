// bench_plug.cpp - the bench's modules in the backplane's slots.
#include "bench_plug.h"

#include "orv_host.h"

#include <system_error>

namespace orvsim {

PluggedBench::PluggedBench(BenchSpec bench, Options options)
    : bench_(std::move(bench)), options_(std::move(options))
{
    if (options_.state)
        remove_stale_temporaries(*options_.state);
    for (int slot = 0; slot < kBenchSlots; ++slot) {
        const ModuleSpec *m = module(slot);
        if (!m)
            continue;
        try {
            models_[slot] = plug(slot, *m);
        } catch (const BenchError &e) {
            problems_[slot] = e.what();
        }
    }
}

PluggedBench::~PluggedBench()
{
    for (int slot = 0; slot < kBenchSlots; ++slot)
        if (models_[slot]) {
            models_[slot]->stop_recording();
            orvhost::remove(slot);
        }
}

// The model, ready before it goes into the slot: nothing of a half set-up
// module is ever on the backplane.
std::shared_ptr<K5216AControl> PluggedBench::plug(int slot, const ModuleSpec &m)
{
    ModuleConfig cfg;
    cfg.type = m.type;
    cfg.single_ended = m.single_ended;
    cfg.firmware_l1 = m.firmware_l1;
    cfg.firmware_l2 = m.firmware_l2;
    cfg.serial = m.serial;
    cfg.eeprom = m.eeprom;
    std::shared_ptr<K5216AControl> model = make_module(cfg);
    model->set_fifo_depth(m.fifo_depth);
    model->set_errors_from(module_errors(m));
    for (unsigned input = 0; input < m.input_count(); ++input)
        model->set_signal(input, bench_signal(slot, input));
    if (options_.state) {
        stores_[slot] = std::make_unique<EepromStore>(eeprom_image_file(*options_.state, m.serial));
        try {
            if (std::optional<EepromImage> image = stores_[slot]->load())
                model->set_eeprom_image(*image);
        } catch (const BenchError &e) {
            throw BenchError("slot " + std::to_string(slot) + ": EEPROM image of module " + std::to_string(m.serial) +
                             ": " + e.what());
        }
    }
    if (options_.write_through && options_.state) {
        model->eeprom().on_write_cycle([this, slot](EepromImage &memory, unsigned page_base, uint16_t mask) {
            return store(slot, memory, page_base, mask);
        });
        model->eeprom().on_select([this, slot](EepromImage &memory) {
            if (std::optional<EepromImage> image = stores_[slot]->changed())
                memory = *image;
        });
    }
    orvhost::insert(slot, model->device());
    return model;
}

const ModuleSpec *PluggedBench::module(int slot) const
{
    return bench_.slots[slot] ? &*bench_.slots[slot] : nullptr;
}

K5216AControl *PluggedBench::model(int slot) { return models_[slot].get(); }

// Runs inside the port access that ends the write cycle's page (the slot's
// lock is held), so that the image is on disk before the library goes on.
// A state folder that cannot be made at all leaves every EEPROM in memory;
// a write cycle that the folder there cannot keep (read-only, full) is not
// acknowledged, so that the program learns of it.
bool PluggedBench::store(int slot, EepromImage &memory, unsigned page_base, uint16_t mask)
{
    if (folder_failed_.load())
        return true;
    std::error_code ec;
    fs::create_directories(*options_.state, ec);
    if (!fs::is_directory(*options_.state, ec)) {
        folder_failed_.store(true);
        warn("cannot make the state folder " + options_.state->string() + ": " + ec.message() +
             "; the EEPROM of every module stays in memory only");
        return true;
    }
    try {
        stores_[slot]->store_cycle(memory, page_base, mask);
        return true;
    } catch (const BenchError &e) {
        if (!write_refused_.exchange(true))
            warn(std::string(e.what()) + "; the EEPROM does not acknowledge the write cycles that cannot be stored");
        return false;
    }
}

void PluggedBench::warn(const std::string &what) const
{
    if (options_.warn)
        options_.warn("warning: " + what);
}

bool PluggedBench::record_bus(int slot, const fs::path &vcd)
{
    return models_[slot] && models_[slot]->record_bus(vcd.string());
}

Signal PluggedBench::bench_signal(int slot, unsigned input) const
{
    return input_signal(*module(slot), slot, input);
}

void PluggedBench::apply_reference(int slot, unsigned input, double value, bool milliamps)
{
    Signal s = Signal::dc(value);
    if (milliamps)
        s.in_mA();
    models_[slot]->set_signal(input, s);
}

void PluggedBench::restore_input(int slot, unsigned input)
{
    models_[slot]->set_signal(input, bench_signal(slot, input));
}

void PluggedBench::fire_trigger(int slot) { models_[slot]->fire_trigger(); }

std::bitset<kBenchSlots> PluggedBench::fire_trigger_line()
{
    const uint64_t instant = orvhost::now_ns();
    std::bitset<kBenchSlots> started;
    for (int slot = 0; slot < kBenchSlots; ++slot)
        if (bench_.trigger_line[slot] && models_[slot])
            started[slot] = models_[slot]->fire_trigger(instant);
    return started;
}

}  // namespace orvsim
