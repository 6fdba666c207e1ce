// cmd_demo.cpp - k5216a demo: the driver at work in a few seconds, on the
// default bench: identification, polled readings, a short scan.
#include "cli.h"
#include "commands.h"
#include "results.h"

#include <random>
#include <iostream>

namespace k5216a_tool {

namespace {

// A state folder of the demo's own, so that it always runs on the default
// bench and leaves the user's bench and EEPROM images alone.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        std::random_device random;
        const fs::path tmp = fs::temp_directory_path();
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const fs::path dir = tmp / ("k5216a-demo-" + std::to_string(random()));
            std::error_code ec;
            if (fs::create_directory(dir, ec)) {   // a new folder, never one that was there
                fs::permissions(dir, fs::perms::owner_all, ec);
                path_ = dir;
            }
        }
        if (path_.empty())
            throw ToolError("cannot make a temporary folder for the demo in " + tmp.string());
    }
    ~TemporaryFolder()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

void heading(const std::string &command, const std::string &what)
{
    std::cout << "\n== $ " << command << "\n== " << what << "\n";
}

// A command the demo runs in part, shown as an example to try.
void example(const std::string &command, const std::string &what)
{
    std::cout << "\n== an example to try: " << command << "\n== " << what << "\n";
}

int run_demo(Context &ctx)
{
    TemporaryFolder folder;
    ctx.use_state_folder(folder.path().string());
    std::cout << "k5216a demo: the orv_k5216A driver on the stand-in host's simulated backplane\n"
                 "(the default bench, in a temporary state folder; `k5216a bench` shows yours)\n";

    heading("k5216a info", "Init every slot; firmware levels, coefficients, date stamps, save mark");
    run_info(ctx, {});

    heading("k5216a read --slot 0 --channel 0 --count 3 --interval 100",
            "polled readings: 1.25 V DC on input 0 of the differential voltage module");
    run_read(ctx, {0, 0, std::nullopt, 3, 100, ReadForm::Engineering});

    heading("k5216a read --slot 0 --channel 4 --range 20mA", "12 mA through the 125 ohm shunt of input 4");
    run_read(ctx, {0, 4, 4, 1, 0, ReadForm::Engineering});

    heading("k5216a read --slot 2 --channel 1", "12 mA on channel 1 of the current module");
    run_read(ctx, {2, 1, std::nullopt, 1, 0, ReadForm::Engineering});

    example("k5216a scan --slot 0 --channels 0,1,2 --rate 2500 --samples 500 --readout irq --out scan.csv",
            "a BurstScan read from the scan interrupt: DC, a 10 Hz sine, a 2 Hz ramp; the demo shows its summary "
            "and writes no file");
    ScanOptions scan;
    scan.channels = {0, 1, 2};
    scan.rates = {2500};
    scan.samples = 500;
    scan.readout = Readout::Irq;
    scan.quiet_csv = true;
    const int code = run_scan(ctx, scan);
    ctx.finish();   // while the folder is there
    std::cout << "\nnext: k5216a --help, k5216a bench, k5216a scan --help, k5216a calibrate --help\n";
    return code;
}

}  // namespace

void add_demo_command(CLI::App &app, Command &chosen)
{
    CLI::App *cmd = app.add_subcommand(
        "demo", "A short demonstration on the default bench: info, a few readings, a short scan with its summary");
    cmd->callback([&chosen] { chosen = run_demo; });
}

}  // namespace k5216a_tool
