// GLSL programs through the ARB shader objects: build one from a vertex and a fragment
// source, bind it for drawing, destroy it.
#include <stdio.h>
#include <stdlib.h>

#include "log/log.h"
#include "renderer/rgl.h"
#include "renderer/rgl_gl.h"

// Handed out when a program cannot be made (no memory for its record, or no shader
// entry points): its handles are 0, so drawing with it is fixed-function drawing and
// deleting it does nothing.
static rglShader_t rglNoShader;

// Prints a shader's source and its compile log, when the log says anything.
static void rglPrintShaderLog(GLhandleARB shader, const char* source) {
  GLint length = 0;
  glGetObjectParameterivARB(shader, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
  if (length <= 0) return;
  char* log = (char*)malloc(length);
  if (!log) {
    brLog(BR_LOG_ERROR, "rglCreateShader: no memory for a compile log of %d bytes\n", length);
    return;
  }
  log[0] = 0;
  glGetInfoLogARB(shader, length, nullptr, log);
  log[length - 1] = 0;
  if (log[0]) brLog(BR_LOG_INFO, "%s\n%s", source, log);
  free(log);
}

rglShader_t* rglCreateShader(const char* vsrc, const char* fsrc) {
  if (!glCreateShaderObjectARB) {
    brLog(BR_LOG_ERROR, "rglCreateShader: no shader objects (extensions not loaded)\n");
    return &rglNoShader;
  }
  // The record is taken first so that running out of memory leaves no OpenGL object
  // without an owner.
  rglShader_t* shader = (rglShader_t*)malloc(sizeof(rglShader_t));
  if (!shader) {
    brLog(BR_LOG_ERROR, "rglCreateShader: no memory for a program record\n");
    return &rglNoShader;
  }

  GLhandleARB vs = glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
  GLhandleARB fs = glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
  glShaderSourceARB(vs, 1, &vsrc, nullptr);
  glShaderSourceARB(fs, 1, &fsrc, nullptr);
  glCompileShaderARB(vs);
  glCompileShaderARB(fs);
  rglPrintShaderLog(vs, vsrc);
  rglPrintShaderLog(fs, fsrc);

  GLhandleARB program = glCreateProgramObjectARB();
  glAttachObjectARB(program, fs);
  glAttachObjectARB(program, vs);
  glLinkProgramARB(program);

  shader->vertexShader = vs;
  shader->fragmentShader = fs;
  shader->program = program;
  return shader;
}

void rglUseShader(rglShader_t* shader) {
  if (!glUseProgramObjectARB) return;
  glUseProgramObjectARB(shader ? shader->program : 0);
}

void rglDeleteShader(rglShader_t* shader) {
  if (!shader || shader == &rglNoShader) return;
  if (glDeleteObjectARB) {
    glDeleteObjectARB(shader->program);
    glDeleteObjectARB(shader->vertexShader);
    glDeleteObjectARB(shader->fragmentShader);
  }
  free(shader);
}
