// A program of its own against the installed package: the umbrella header (with SDL 1.2's
// surface context, beside SDL2, with SDL2's surface context, or with no SDL at all), messages
// routed to a function, the version, and the preference server found through the prefix the library
// lies in.
#if defined(KUV_CONSUMER_SDL2)
#include <SDL.h> // SDL2's own header, by the name SDL2 programs use
#endif
#if defined(KUV_CONSUMER_SDL12)
#include <KuvPixelSDL.h>
#elif defined(KUV_CONSUMER_SDL2_CONTEXT)
#include <KuvPixelSDL2.h>
#include <SDL.h>
#else
#include <KuvPixel.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "consumer: %s\n", what);
        failures++;
    }
}

void collect(kuv::MessageStream stream, const char* text, void* context) {
    if (stream == kuv::MessageStream::out) *static_cast<std::string*>(context) += text;
}

} // namespace

int main(int argc, char** argv) {
    // A Bitmap scene, saved as PNG and read back.
    kuv::pixel::Bitmap map(BRect(0, 0, 15, 15), B_RGB32, false, true);
    check(map.InitCheck() == B_OK, "the bitmap has no memory");
    map.SetColor(kuv::pixel::PixelContext::white);
    map.FillRect(kuv::util::Point(0, 0), kuv::util::Point(15, 15));
    const unsigned char* bits = static_cast<const unsigned char*>(map.Bits());
    check(bits[0] == 255, "the fill did not reach the bitmap");
    if (argc > 1) {
        std::string png = std::string(argv[1]) + "/consumer.png";
        check(kuv::pixel::WritePNG(map, png.c_str()) == B_OK, "WritePNG failed");
        kuv::pixel::Bitmap* back = nullptr;
        check(kuv::pixel::ReadPNG(png.c_str(), B_RGB32, &back) == B_OK && back != nullptr &&
                  static_cast<const unsigned char*>(back->Bits())[0] == 255,
              "ReadPNG did not give the picture back");
        delete back;
    }

#if defined(KUV_CONSUMER_SDL12)
    SDL_Surface* surface = SDL_CreateRGBSurface(SDL_SWSURFACE, 8, 8, 32, 0xff0000, 0xff00, 0xff, 0);
    check(surface != nullptr, "no SDL 1.2 surface");
    if (surface != nullptr) {
        kuv::pixel::SDLSurfacePixelContext context(surface);
        context.SetColor(kuv::pixel::PixelContext::white);
        context.FillRect(kuv::util::Point(0, 0), kuv::util::Point(7, 7));
        check(static_cast<const unsigned char*>(surface->pixels)[0] == 255,
              "the fill did not reach the SDL surface");
        SDL_FreeSurface(surface);
    }
#endif
#if defined(KUV_CONSUMER_SDL2_CONTEXT)
    SDL_Surface* surface2 = SDL_CreateRGBSurfaceWithFormat(0, 8, 8, 32, SDL_PIXELFORMAT_RGB565);
    check(surface2 != nullptr, "no SDL2 surface");
    if (surface2 != nullptr) {
        kuv::pixel::SDL2SurfacePixelContext context(surface2);
        context.SetColor(kuv::pixel::rgba{255, 0, 0, 255});
        context.FillRect(kuv::util::Point(0, 0), kuv::util::Point(7, 7));
        check(static_cast<const Uint16*>(surface2->pixels)[63] == 0xf800,
              "the fill did not reach the SDL2 surface in its own format");
        SDL_FreeSurface(surface2);
    }
#endif
#if defined(KUV_CONSUMER_SDL2)
    SDL_version sdl2;
    SDL_VERSION(&sdl2);
    check(sdl2.major == 2, "SDL2's header was not the one included");
#endif

    // The library's fixed lines go where the program says: the base context prints one line
    // when it is validated.
    std::string lines;
    kuv::SetMessageSink(collect, &lines);
    kuv::pixel::PixelContext plain;
    plain.ValidatePixelInfo();
    kuv::SetMessageSink(nullptr);
    check(lines == "virtual(void)\n", "the message sink did not get the library's line");
    kuv::SetMessagesSilenced(true);
    plain.ValidatePixelInfo(); // printed nowhere
    kuv::SetMessagesSilenced(false);
    plain.ValidatePixelInfo(); // the default route: standard output, unless KUV_MESSAGES says else

    // The headers and the library agree on the version.
    int major = -1, minor = -1, patch = -1;
    kuv::GetVersion(&major, &minor, &patch);
    check(major == KUV_VERSION_MAJOR && minor == KUV_VERSION_MINOR && patch == KUV_VERSION_PATCH,
          "the library's version is not the headers'");
    check(std::strcmp(kuv::GetVersionString(), KUV_VERSION_STRING) == 0,
          "the library's version string is not the headers'");

    // The preference server is registered in the prefix the library was loaded from.
    BPath server;
    check(be_roster->FindApp("application/x-quorvel-prefserver", &server) == B_OK,
          "the preference server is not found");
    if (argc > 2 && server.Path() != nullptr)
        check(std::strncmp(server.Path(), argv[2], std::strlen(argv[2])) == 0,
              "the preference server found is not the one in the prefix");

    std::printf("consumer: %s\n", failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}
