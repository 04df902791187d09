* FLINE.PRG - Forgeline Application Generator (demonstration)
* Shift-F2 runs it: DO _MIVRAHOME + '\BIN\FLINE'
SET TALK OFF
templates = _MIVRAHOME + '\FLINE\TEMPLATE\'
CLEAR
@ 2,10 SAY "Forgeline Application Generator"
@ 4,10 SAY "1. Menu program  2. Browse program  0. Quit"
WAIT TO choice
DO CASE
   CASE choice = "1"
      @ 6,10 SAY "Template: " + templates + "MENU.TPL"
   CASE choice = "2"
      @ 6,10 SAY "Template: " + templates + "BROWSE.TPL"
ENDCASE
RETURN
