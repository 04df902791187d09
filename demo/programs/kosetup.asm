; kosetup.asm: KOSETUP.EXE of the demo product, the report writer's set-up program. It says
; that the report writer is set up and ends with status 0.
%include "mz.inc"

MZ_BEGIN start, 256

start:
        push cs
        pop ds
        mov dx, message
        mov cx, message_end - message
        mov bx, 1                       ; standard output, so that > and >> work
        mov ah, 40h                     ; write to a handle
        int 21h
        mov ax, 4C00h                   ; end with status 0
        int 21h

message:
        db "KOSETUP: Mivra Kolo Relational Report Writer is set up to run on this computer.", 13, 10
message_end:

MZ_DATA
MZ_END
