/*
 * Uploads decoded RGBA pixels as a linearly filtered OpenGL texture and returns its name as an
 * integer, 0 if none.
 */
#include "main/ui/texture.h"

#include <GL/gl.h>

namespace shiftover::ui {

std::uintptr_t make_rgba_texture(const unsigned char* rgba, int width, int height) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    if (texture == 0) return 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter needs mipmaps, and only level 0 is uploaded.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return static_cast<std::uintptr_t>(texture);
}

}  // namespace shiftover::ui
