/*
 * Turns the harness's last ImGui frame into a PNG by drawing it with OpenGL into an off-screen
 * buffer. The constructor makes a hidden window for its context, binds the buffer and starts the
 * renderer; save() then draws, reads the pixels back and writes the file. It relies on the context
 * and buffer staying current in between, and on a frame having been rendered. When setup fails
 * before the renderer starts, the window pointer stays null, which ready() and save() report as
 * false.
 */
#include "screen_capture.h"

#include <exception>
#include <vector>

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <stb_image_write.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>

#include "support/sandbox.h"

namespace shiftover::testing {
namespace {

// The few framebuffer calls of OpenGL 3 the capture needs, looked up at run time.
struct FramebufferCalls {
    void (*gen_framebuffers)(GLsizei, GLuint*) = nullptr;
    void (*bind_framebuffer)(GLenum, GLuint) = nullptr;
    void (*gen_renderbuffers)(GLsizei, GLuint*) = nullptr;
    void (*bind_renderbuffer)(GLenum, GLuint) = nullptr;
    void (*renderbuffer_storage)(GLenum, GLenum, GLsizei, GLsizei) = nullptr;
    void (*framebuffer_renderbuffer)(GLenum, GLenum, GLenum, GLuint) = nullptr;

    // Needs a current OpenGL context, since GLFW looks the functions up for that one. A single
    // missing function makes the whole load fail.
    bool load() {
        auto get = [](const char* name) { return glfwGetProcAddress(name); };
        gen_framebuffers = reinterpret_cast<decltype(gen_framebuffers)>(get("glGenFramebuffers"));
        bind_framebuffer = reinterpret_cast<decltype(bind_framebuffer)>(get("glBindFramebuffer"));
        gen_renderbuffers = reinterpret_cast<decltype(gen_renderbuffers)>(get("glGenRenderbuffers"));
        bind_renderbuffer = reinterpret_cast<decltype(bind_renderbuffer)>(get("glBindRenderbuffer"));
        renderbuffer_storage = reinterpret_cast<decltype(renderbuffer_storage)>(get("glRenderbufferStorage"));
        framebuffer_renderbuffer = reinterpret_cast<decltype(framebuffer_renderbuffer)>(
            get("glFramebufferRenderbuffer"));
        return gen_framebuffers && bind_framebuffer && gen_renderbuffers && bind_renderbuffer && renderbuffer_storage &&
               framebuffer_renderbuffer;
    }
};

// Defined here because a plain GL/gl.h may stop at an older OpenGL that lacks these names.
constexpr GLenum gl_framebuffer = 0x8D40;
constexpr GLenum gl_renderbuffer = 0x8D41;
constexpr GLenum gl_color_attachment0 = 0x8CE0;

}  // namespace

ScreenCapture::ScreenCapture(int width, int height) : width_(width), height_(height) {
    if (!glfwInit()) return;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // The window only carries the context, so its 64 by 64 size does not limit the picture; the
    // renderbuffer below has the requested size.
    window_ = glfwCreateWindow(64, 64, "Tallowick Shiftover", nullptr, nullptr);
    if (window_ == nullptr) return;
    glfwMakeContextCurrent(window_);
    // Pictures are drawn off screen, so that they may be larger than the display.
    FramebufferCalls gl;
    if (!gl.load()) {
        glfwDestroyWindow(window_);
        // Cleared so that ready() says false and the destructor does not destroy the window again.
        window_ = nullptr;
        return;
    }
    GLuint framebuffer = 0, colour = 0;
    gl.gen_framebuffers(1, &framebuffer);
    // Stays bound from here on: save() draws and reads without binding it again.
    gl.bind_framebuffer(gl_framebuffer, framebuffer);
    gl.gen_renderbuffers(1, &colour);
    gl.bind_renderbuffer(gl_renderbuffer, colour);
    gl.renderbuffer_storage(gl_renderbuffer, GL_RGBA8, width, height);
    gl.framebuffer_renderbuffer(gl_framebuffer, gl_color_attachment0, gl_renderbuffer, colour);
    ImGui_ImplOpenGL3_Init("#version 330 core");
}

ScreenCapture::~ScreenCapture() {
    if (window_ != nullptr) {
        // The harness may have ended its context first, taking the renderer with it.
        if (ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().BackendRendererUserData != nullptr)
            ImGui_ImplOpenGL3_Shutdown();
        // Comes after the renderer's shutdown, whose OpenGL objects need this window's context.
        glfwDestroyWindow(window_);
    }
}

bool ScreenCapture::save(const std::filesystem::path& path) {
    if (window_ == nullptr) return false;
    // Makes the renderer's shaders the first time; then the atlas may have grown since the
    // last picture.
    ImGui_ImplOpenGL3_NewFrame();
    // Taken before the atlas texture is replaced, to recognise commands that still carry the old
    // identifier.
    const ImTextureID drawn_with = ImGui::GetIO().Fonts->TexID;
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    // The harness drew its frame before this texture existed: point its commands at it.
    ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
        for (auto& command : data->CmdLists[i]->CmdBuffer) {
            if (command.TextureId == ImTextureID{} || command.TextureId == drawn_with)
                command.TextureId = ImGui::GetIO().Fonts->TexID;
        }
    }
    // The viewport covers the whole buffer, not the small window.
    glViewport(0, 0, width_, height_);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(data);
    glFinish();
    // Four bytes a pixel: 1060 by 1300 takes 5,512,000. The cast comes first so that the product
    // is computed in std::size_t rather than int.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width_) * height_ * 4);
    // Rows follow each other without padding, matching the stride of width_ * 4 given to the PNG
    // writer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(gl_color_attachment0);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // OpenGL's rows run from the bottom up.
    stbi_flip_vertically_on_write(1);
    std::string png;
    // Captures nothing, so it converts to the plain function pointer stb expects; the string
    // arrives through the context pointer. Appending also copes with output delivered in pieces.
    const auto append = [](void* to, void* bytes, int size) {
        static_cast<std::string*>(to)->append(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
    };
    if (stbi_write_png_to_func(append, &png, width_, height_, 4, pixels.data(), width_ * 4) == 0) return false;
    // A failed write is turned into false, so callers have one way to learn of failure.
    try {
        write_file(path, png);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace shiftover::testing
