// session.cpp - the bench on the backplane.
#include "session.h"

#include <cerrno>
#include <cstring>

#include "results.h"

#include "orv_host.h"

namespace k5216a_tool {

Session::Session(const State &state, BenchSpec bench) : state_(state), bench_(std::move(bench))
{
    orvhost::reset();
    orvhost::set_clock(orvhost::ClockMode::RealTime);
    orvhost::set_delivery(orvhost::Delivery::Thread);
    for (int slot = 0; slot < kSlots; ++slot) {
        const ModuleSpec *m = module(slot);
        if (!m)
            continue;
        orvsim::ModuleConfig cfg;
        cfg.type = m->type;
        cfg.single_ended = m->single_ended;
        cfg.firmware_l1 = m->firmware_l1;
        cfg.firmware_l2 = m->firmware_l2;
        cfg.serial = m->serial;
        cfg.eeprom = m->eeprom;
        auto model = orvsim::plug_module(slot, cfg);
        model->set_fifo_depth(m->fifo_depth);
        model->set_errors_from(module_errors(*m));
        for (unsigned input = 0; input < m->input_count(); ++input)
            model->set_signal(input, bench_signal(slot, input));
        const fs::path image = state_.eeprom_path(m->serial);
        if (fs::exists(image)) {
            std::string error;
            if (!model->load_eeprom(image.string(), &error))
                throw ToolError("EEPROM image of module " + std::to_string(m->serial) + ": " + error +
                                " (`k5216a bench reset` gives every module its factory image again)");
        } else {
            new_image_[slot] = true;
        }
        stored_[slot] = model->eeprom_image();
        models_[slot] = model;
    }
}

Session::~Session()
{
    for (auto &m : models_)
        if (m)
            m->stop_recording();
    orvhost::reset();   // takes the modules out; waits for a running interrupt handler
}

const ModuleSpec *Session::module(int slot) const
{
    return bench_.slots[slot] ? &*bench_.slots[slot] : nullptr;
}

orvsim::K5216AControl &Session::model(int slot) { return *models_[slot]; }

void Session::persist()
{
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!models_[slot])
            continue;
        models_[slot]->stop_recording();
        orvsim::EepromImage image = models_[slot]->eeprom_image();
        if (!new_image_[slot] && image == stored_[slot])
            continue;
        write_file(state_.eeprom_path(module(slot)->serial), image.data(), image.size());
        stored_[slot] = image;
        new_image_[slot] = false;
    }
}

void Session::record_bus(int slot, const fs::path &vcd)
{
    if (!models_[slot]->record_bus(vcd.string()))
        throw ToolError("cannot write the bus recording " + vcd.string() + ": " + std::strerror(errno));
}

orvsim::Signal Session::bench_signal(int slot, unsigned input) const
{
    const ModuleSpec &m = *module(slot);
    auto it = m.inputs.find(input);
    return it == m.inputs.end() ? orvsim::Signal::dc(0.0) : make_signal(it->second);
}

void Session::apply_reference(int slot, unsigned input, double value, bool milliamps)
{
    orvsim::Signal s = orvsim::Signal::dc(value);
    if (milliamps)
        s.in_mA();
    models_[slot]->set_signal(input, s);
}

void Session::restore_input(int slot, unsigned input) { models_[slot]->set_signal(input, bench_signal(slot, input)); }

void Session::fire_trigger(int slot) { models_[slot]->fire_trigger(); }

}  // namespace k5216a_tool
