* ORDERS.PRG - order book main menu
SET TALK OFF
USE DATA\CUSTOMER INDEX DATA\CUSTNAME
DO WHILE .T.
   @ 5,10 SAY "1. Customers  2. Orders  0. Quit"
   WAIT TO choice
   IF choice = "0"
      EXIT
   ENDIF
ENDDO
CLOSE DATABASES
