* KO.PRG - Kolo Relational Report Writer (demonstration)
* Shift-F3 runs it: DO _MIVRAHOME + '\BIN\KO'
SET TALK OFF
reports = _MIVRAHOME + '\KO\REPORTS\'
form = SPACE(8)
CLEAR
@ 2,10 SAY "Kolo Relational Report Writer"
@ 4,10 SAY "Report form (Enter for SALES): " GET form
READ
IF LEN(TRIM(form)) = 0
   form = "SALES"
ENDIF
REPORT FORM (reports + TRIM(form)) TO PRINT
RETURN
