#pragma once
// What the raw sides of the full-target pass benchmarks make by hand: a program linked from the
// texts a pass registers (with the framework's attribute locations), and the full-target rectangle
// those texts draw.

#include <epoxy/gl.h>

#include <string>

namespace vbench {

// The program of a vertex and a pixel text, position at location 0 and texture coordinate at 6, as
// the framework binds them.
inline GLuint LinkFullTargetProgram(const std::string& AVertex, const std::string& APixel) {
  const auto compile = [](GLenum AStage, const std::string& ACode) {
    const GLuint shader = glCreateShader(AStage);
    const char* text = ACode.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
  };
  const GLuint program = glCreateProgram();
  const GLuint vertex = compile(GL_VERTEX_SHADER, AVertex);
  const GLuint pixel = compile(GL_FRAGMENT_SHADER, APixel);
  glAttachShader(program, vertex);
  glAttachShader(program, pixel);
  glBindAttribLocation(program, 0, "a_Position");
  glBindAttribLocation(program, 6, "a_TexCoord0");
  glLinkProgram(program);
  glDeleteShader(vertex);
  glDeleteShader(pixel);
  return program;
}

// The full-target rectangle in clip space with its texture coordinates, in a vertex array of its
// own, drawn as a 4-vertex strip.
struct TFullTargetRect {
  GLuint Vao = 0, Vbo = 0;
  TFullTargetRect() {
    const float vertices[] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, -1, 1, 0, 0, 1, 1, 1, 0, 1, 1};
    glGenVertexArrays(1, &Vao);
    glGenBuffers(1, &Vbo);
    glBindVertexArray(Vao);
    glBindBuffer(GL_ARRAY_BUFFER, Vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
    glVertexAttribPointer(6, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(12));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(6);
    // Unbound again: the framework draws from client arrays, which a bound vertex array refuses.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  ~TFullTargetRect() {
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &Vao);
    glDeleteBuffers(1, &Vbo);
  }
  TFullTargetRect(const TFullTargetRect&) = delete;
  TFullTargetRect& operator=(const TFullTargetRect&) = delete;
};

} // namespace vbench
