// The program as end-to-end tests start it: the release shell with a few
// commands that exist only in this build (see test_commands.cpp).
#include "commands/composition.hpp"
#include "config/assets/asset_table.hpp"
#include "shell/run.hpp"
#include "testonly/test_commands.hpp"

extern "C" const unsigned char morvik_window_icon_png[], morvik_window_icon_png_end[];
extern "C" const unsigned char morvik_default_icon_png[], morvik_default_icon_png_end[];

int main(int argc, char** argv) {
  morvik::set_extra_commands(morvik::testonly::add_test_commands);
  auto bytes = [](const unsigned char* b, const unsigned char* e) {
    return std::string_view(reinterpret_cast<const char*>(b), static_cast<size_t>(e - b));
  };
  morvik::shell::run(argc, argv,
                     {&morvik::assets::embedded_assets(), bytes(morvik_default_icon_png, morvik_default_icon_png_end),
                      bytes(morvik_window_icon_png, morvik_window_icon_png_end)});
}
