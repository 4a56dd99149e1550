// Writes one per-computer setting from a separate process: vt_settings_writer <key> <value>.
#include "core/GlobalSettings.h"
#include <cstdlib>

int main (int argc, char** argv)
{
    if (argc != 3)
        return 2;
    vt::GlobalSettings::instance().setInt (argv[1], std::atoi (argv[2]));
    return 0;
}
