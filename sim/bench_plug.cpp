// bench_plug.cpp - the bench's modules in the backplane's slots.
#include "bench_plug.h"

#include "orv_host.h"

namespace orvsim {

// Plugs each slot's module on its own: a BenchError from plug leaves that slot without a model and
// its text in problems_, and the loop goes on with the next slot. Other exceptions leave the
// constructor.
PluggedBench::PluggedBench(BenchSpec bench, Options options)
    : bench_(std::move(bench)), options_(std::move(options))
{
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
            // Recording ends while the module is still in its slot. Slots without a model are
            // skipped, because there is nothing of this bench to take out of them.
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
    for (unsigned input = 0; input < m.input_count(); ++input) {
        try {
            // bench_signal knows neither slot nor input in its errors, so they are put in front
            // here, as in "slot 2, input 5: ...".
            model->set_signal(input, bench_signal(slot, input));
        } catch (const BenchError &e) {
            throw BenchError("slot " + std::to_string(slot) + ", input " + std::to_string(input) + ": " + e.what());
        }
    }
    if (options_.state) {
        const fs::path image = eeprom_image_file(*options_.state, m.serial);
        std::error_code ec;
        if (fs::exists(image, ec)) {
            std::string error;
            if (!model->load_eeprom(image.string(), &error))
                throw BenchError("slot " + std::to_string(slot) + ": EEPROM image of module " +
                                 std::to_string(m.serial) + ": " + error);
        } else {
            // No image on disk yet: the mark makes persist write one even if the EEPROM never
            // changes, since the comparison with stored_ alone would skip it.
            new_image_[slot] = true;
        }
    }
    // Taken after the load, so that stored_ is the state on disk that persist compares with.
    stored_[slot] = model->eeprom_image();
    if (options_.write_through && options_.state)
        model->eeprom().on_write_cycle([this, slot](const EepromImage &image) { store(slot, image); });
    // Last step, after everything above that may throw.
    orvhost::insert(slot, model->device());
    return model;
}

const ModuleSpec *PluggedBench::module(int slot) const
{
    // Null for an empty slot; otherwise it points into bench_ and is valid as long as this object.
    // The slot number is not range-checked.
    return bench_.slots[slot] ? &*bench_.slots[slot] : nullptr;
}

// Null for an empty slot and for one whose module failed to plug. The pointer is borrowed; models_
// keeps the ownership.
K5216AControl *PluggedBench::model(int slot) { return models_[slot].get(); }

// Runs inside the port access that ends the write cycle's page (the slot's
// lock is held), so that the image is on disk before the library goes on.
void PluggedBench::store(int slot, const EepromImage &image)
{
    // One failure ends writing through for all slots, so the warning comes once and not at every
    // page. persist does not look at this flag and tries the folder again.
    if (folder_failed_.load())
        return;
    try {
        std::error_code ec;
        fs::create_directories(*options_.state, ec);   // a new folder; a failure shows in the write
        replace_file(eeprom_image_file(*options_.state, module(slot)->serial), image.data(), image.size());
        // Reached only when replace_file did not throw. After a failure stored_ keeps the older
        // image, so persist still sees the difference.
        stored_[slot] = image;
        new_image_[slot] = false;
    } catch (const BenchError &e) {
        folder_failed_.store(true);
        if (options_.warn)
            options_.warn(std::string("warning: ") + e.what() + "; the EEPROM of every module stays in memory only");
    }
}

// Writes the images that are new or differ from stored_. A failed write throws out of the loop:
// slots already written stay marked as stored, later ones are not tried.
void PluggedBench::persist()
{
    if (!options_.state)
        return;
    std::error_code ec;
    fs::create_directories(*options_.state, ec);   // a failure shows in the write
    for (int slot = 0; slot < kBenchSlots; ++slot) {
        if (!models_[slot])
            continue;
        // Comes before the comparison, so recording stops on unchanged modules too.
        models_[slot]->stop_recording();
        const EepromImage image = models_[slot]->eeprom_image();
        if (!new_image_[slot] && image == stored_[slot])
            continue;
        replace_file(eeprom_image_file(*options_.state, module(slot)->serial), image.data(), image.size());
        stored_[slot] = image;
        new_image_[slot] = false;
    }
}

bool PluggedBench::record_bus(int slot, const fs::path &vcd)
{
    // False for a slot without a model, as for a recording that the model could not start.
    return models_[slot] && models_[slot]->record_bus(vcd.string());
}

Signal PluggedBench::bench_signal(int slot, unsigned input) const
{
    const ModuleSpec &m = *module(slot);
    auto it = m.inputs.find(input);
    // An input the bench does not mention reads a constant 0.
    return it == m.inputs.end() ? Signal::dc(0.0) : make_signal(it->second);
}

// Replaces the input's signal until restore_input builds the bench's own again. The slot must hold
// a model, which is not checked here.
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
    // Read once before the loop, so that all modules on the line start at the same instant;
    // reading it per slot could set them apart.
    const uint64_t instant = orvhost::now_ns();
    std::bitset<kBenchSlots> started;
    for (int slot = 0; slot < kBenchSlots; ++slot)
        if (bench_.trigger_line[slot] && models_[slot])
            started[slot] = models_[slot]->fire_trigger(instant);
    return started;
}

}  // namespace orvsim
