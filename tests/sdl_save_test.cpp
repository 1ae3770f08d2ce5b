// The sdl-save example: the BMP it writes, loaded back by SDL, shows the colours it drew.
#include <gtest/gtest.h>

#include <SDL.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Runs the example as a child process with a path in a fresh temporary directory, then samples
// pixels of the picture it left there. The child must exit with 0 before the file is opened. Each
// sample is decoded through the loaded surface's own pixel format, so the probes don't depend on
// the depth SDL picks. Flat areas must match exactly, while the soft edge only has to fall within
// a range.
extern char** environ;

namespace {

struct Rgb {
    int r, g, b;
};

Rgb colorAt(SDL_Surface* s, int x, int y) {
    const Uint8* p =
        static_cast<const Uint8*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
    // Joins the bytes lowest first, which also covers 3-byte pixels: 0x50, 0x28, 0x14 become
    // 0x142850.
    Uint32 v = 0;
    for (int i = 0; i < s->format->BytesPerPixel; ++i) v |= Uint32(p[i]) << (8 * i);
    Uint8 r, g, b;
    SDL_GetRGB(v, s->format, &r, &g, &b);
    return Rgb{r, g, b};
}

// Runs the example with one argument, without a shell; its exit status.
int run(const char* program, const std::string& arg) {
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(arg.c_str()), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A child killed by a signal gives -1, which no exit status (0 to 255) can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(SdlSaveExample, SDLLoadsBackTheColoursDrawn) {
#ifndef KUV_SDL_SAVE_EXAMPLE
    GTEST_SKIP() << "built without the examples";
#else
    // A writable array, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/kuv-sdl-save-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/picture.bmp";
    ASSERT_EQ(run(KUV_SDL_SAVE_EXAMPLE, path), 0);

    SDL_Surface* s = SDL_LoadBMP(path.c_str());
    ASSERT_NE(s, nullptr) << SDL_GetError();
    EXPECT_EQ(s->w, 160);
    EXPECT_EQ(s->h, 120);
    if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
    const struct {
        const char* what;
        int x, y;
        Rgb want;
    } probes[] = {
        {"background", 2, 2, {20, 40, 80}},
        {"background, far corner", 159, 119, {20, 40, 80}},
        {"block", 40, 30, {220, 30, 30}},
        {"outline corner", 10, 10, {255, 255, 255}},
        {"outline, opposite corner", 69, 49, {255, 255, 255}},
        {"outline, left side", 10, 30, {255, 255, 255}},
        {"disc centre", 110, 70, {250, 220, 40}},
        {"disc core near the edge", 110, 44, {250, 220, 40}},
        {"outside the disc", 110, 105, {20, 40, 80}},
        // 16-bit source: five bits of red and blue, six of green on reading.
        {"converted strip", 40, 100, {40, 200, 56}},
        {"below the strip", 40, 112, {20, 40, 80}},
    };
    for (const auto& p : probes) {
        const Rgb got = colorAt(s, p.x, p.y);
        EXPECT_TRUE(got.r == p.want.r && got.g == p.want.g && got.b == p.want.b)
            << p.what << " at " << p.x << "," << p.y << ": (" << got.r << ", " << got.g << ", "
            << got.b << ")";
    }
    // The soft edge lies between the disc's colour and the background.
    const Rgb edge = colorAt(s, 110 + 29, 70);
    // The bounds are strict, so neither pure colour passes: the disc has red 250 and blue 40, the
    // background red 20 and blue 80.
    EXPECT_TRUE(edge.r > 20 && edge.r < 250 && edge.b > 40 && edge.b < 80)
        << "(" << edge.r << ", " << edge.g << ", " << edge.b << ")";
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    SDL_FreeSurface(s);
    std::remove(path.c_str());
    // rmdir removes only an empty directory, so the picture has to go first.
    rmdir(dir);
#endif
}
