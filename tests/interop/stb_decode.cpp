// Decodes an image with stb_image and prints "WIDTH HEIGHT\n" followed by its
// pixels as 8-bit red, green, blue, alpha, for the reader comparison tests.
#include <cstdio>

#include <stb/stb_image.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: stb_decode IMAGE\n");
        return 2;
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* pixels = stbi_load(argv[1], &width, &height, &channels, 4);
    if (pixels == nullptr) {
        std::fprintf(stderr, "stb_image: %s\n", stbi_failure_reason());
        return 1;
    }
    std::printf("%d %d\n", width, height);
    std::fwrite(pixels, 4, static_cast<std::size_t>(width) * static_cast<std::size_t>(height), stdout);
    stbi_image_free(pixels);
    return 0;
}
