; mivra.asm: MIVRA.EXE of the demo product. It prints a banner, finds CONFIG.MIV as the
; product does (in the program's own directory, else in MIVRAHOME\BIN), prints every
; setting line of it up to the first Ctrl-Z, or says that none was found, and ends with
; status 0. Everything goes to standard output through DOS handles, so it can be redirected.
%include "mz.inc"

path_limit      equ 128                 ; a DOS path with its NUL fits
line_limit      equ 1023                ; longer lines are cut
read_bytes      equ 512

MZ_BEGIN start, 512

start:
        cld
        push cs
        pop ds
        mov ax, [es:2Ch]                ; the PSP holds the environment's segment
        mov [environment], ax
        mov si, banner
        call print_text

        call scan_environment
        mov ah, 30h                     ; DOS version: the program path follows the
        int 21h                         ; environment from DOS 3.0 on
        cmp al, 3
        jb .try_home
        cmp word [program_path], 0
        je .try_home
        call path_from_program
        call open_configuration
        jnc .found
.try_home:
        cmp word [home_value], 0
        je .none
        call path_from_home
        call open_configuration
        jnc .found
.none:
        mov si, not_found
        call print_text
        jmp .exit
.found:
        mov [handle], ax
        mov si, reading_from
        call print_text
        mov si, path
        call print_text
        mov si, colon_line_end
        call print_text
        call print_settings
        mov bx, [handle]
        mov ah, 3Eh                     ; close the handle
        int 21h
.exit:
        mov ax, 4C00h
        int 21h

; Walks the environment: notes where the value of MIVRAHOME starts and where the program
; path that DOS 3.0 and later put after the last variable starts (offsets, 0 for none).
scan_environment:
        push ds
        mov ds, [cs:environment]
        xor si, si
.variable:
        cmp byte [si], 0
        je .last
        mov di, home_name               ; does this variable begin with "MIVRAHOME="?
        mov bx, si
.compare:
        mov al, [cs:di]
        or al, al
        jz .is_home
        cmp al, [bx]
        jne .skip
        inc di
        inc bx
        jmp .compare
.is_home:
        mov [cs:home_value], bx
.skip:
        lodsb                           ; past this variable and its NUL
        or al, al
        jnz .skip
        jmp .variable
.last:
        inc si                          ; past the empty string that ends the variables
        cmp word [si], 1                ; the count of strings that follow: the path is one
        jb .done
        add si, 2
        cmp byte [si], 0
        je .done
        mov [cs:program_path], si
.done:
        pop ds
        ret

; path = the program's directory, its final backslash kept, then CONFIG.MIV.
path_from_program:
        push ds
        mov si, [program_path]
        mov ds, [environment]
        mov di, path
        mov bx, path                    ; just past the last \ or :
        mov cx, path_limit - config_name_bytes
.copy:
        lodsb
        or al, al
        jz .copied
        mov [cs:di], al
        inc di
        cmp al, '\'
        je .mark
        cmp al, ':'
        jne .next
.mark:
        mov bx, di
.next:
        loop .copy
.copied:
        pop ds
        mov di, bx
        mov si, config_name
        jmp copy_text

; path = the value of MIVRAHOME, then \BIN\CONFIG.MIV (a final backslash of the value
; is not doubled).
path_from_home:
        push ds
        mov si, [home_value]
        mov ds, [environment]
        mov di, path
        mov cx, path_limit - home_tail_bytes
.copy:
        lodsb
        or al, al
        jz .copied
        mov [cs:di], al
        inc di
        loop .copy
.copied:
        pop ds
        cmp di, path
        je .tail
        cmp byte [di - 1], '\'
        jne .tail
        dec di
.tail:
        mov si, home_tail
        ; falls through

; Copies the NUL-terminated text at DS:SI to DS:DI, NUL included.
copy_text:
        push ds
        pop es
.next:
        lodsb
        stosb
        or al, al
        jnz .next
        ret

; Opens path for reading: carry clear and the handle in AX, or carry set.
open_configuration:
        mov dx, path
        mov ax, 3D00h
        int 21h
        ret

; Reads the file of [handle] in blocks and prints each line that holds an equals sign,
; indented, up to the first Ctrl-Z or the end of the file. CR is dropped; LF ends a line.
print_settings:
        xor di, di                      ; characters in line
        xor dx, dx                      ; DL: the line has an equals sign
.block:
        push dx
        mov bx, [handle]
        mov cx, read_bytes
        mov dx, buffer
        mov ah, 3Fh                     ; read from a handle
        int 21h
        pop dx
        jc .finish
        or ax, ax
        jz .finish
        mov cx, ax
        mov si, buffer
.byte:
        lodsb
        cmp al, 26
        je .finish
        cmp al, 13
        je .again
        cmp al, 10
        jne .keep
        call print_line
        jmp .again
.keep:
        cmp al, '='
        jne .store
        mov dl, 1
.store:
        cmp di, line_limit
        jae .again
        mov [line + di], al
        inc di
.again:
        loop .byte
        jmp .block
.finish:
        ; a last line without a line end
        ; falls through

; Prints the line gathered so far when it holds an equals sign, then starts a new one.
print_line:
        or dl, dl
        jz .reset
        push cx
        push si
        mov si, indent
        call print_text
        mov cx, di
        mov dx, line
        call print_bytes
        mov si, line_end
        call print_text
        pop si
        pop cx
.reset:
        xor di, di
        xor dx, dx
        ret

; Prints the NUL-terminated text at DS:SI.
print_text:
        push di
        mov dx, si
        xor cx, cx
.measure:
        lodsb
        or al, al
        jz .measured
        inc cx
        jmp .measure
.measured:
        pop di
        ; falls through

; Prints CX bytes at DS:DX on standard output.
print_bytes:
        push ax
        push bx
        mov bx, 1
        mov ah, 40h
        int 21h
        pop bx
        pop ax
        ret

banner:         db "Mivra Oxan database system (demonstration program)", 13, 10, 0
reading_from:   db "Settings read from ", 0
colon_line_end: db ":"
line_end:       db 13, 10, 0
indent:         db "  ", 0
not_found:      db "No CONFIG.MIV was found in the program's directory or in MIVRAHOME\BIN.", 13, 10, 0
home_name:      db "MIVRAHOME=", 0
config_name:    db "CONFIG.MIV", 0
config_name_bytes equ $ - config_name
home_tail:      db "\BIN\CONFIG.MIV", 0
home_tail_bytes equ $ - home_tail
environment:    dw 0                    ; segment of the environment
program_path:   dw 0                    ; offset of the program path in it, or 0
home_value:     dw 0                    ; offset of the value of MIVRAHOME in it, or 0
handle:         dw 0

MZ_DATA
path:           resb path_limit
buffer:         resb read_bytes
line:           resb line_limit
MZ_END
