{ A host program: deletes one PLU from the scales of an IP list file and
  prints the job log's name, then fetches the first scale's transactions
  and says how long their text is, in bytes and in characters (the scale
  sends UTF-8).  VeldraSample scales.txt 7 }
program VeldraSample;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}
{$IFDEF MSWINDOWS}{$APPTYPE CONSOLE}{$ENDIF}

uses
  {$IFDEF UNIX}cwstring,{$ENDIF} SysUtils, VELDRADLL1;

var
  logName: AnsiString;
  buffer: PAnsiChar;
  bytes: Integer;
  answer: UnicodeString;
begin
  if ParamCount <> 2 then
  begin
    WriteLn('usage: VeldraSample IP_LIST PLU_NO');
    Halt(64);
  end;
  if sum(40, 2) <> 42 then
  begin
    WriteLn('sum(40, 2) = ', sum(40, 2));
    Halt(1);
  end;
  logName := TakeText(DeletePlu(PAnsiChar(AnsiString(ParamStr(1))), StrToInt(ParamStr(2))));
  WriteLn('DeletePlu: ', logName);
  if not FileExists('log_files/' + string(logName)) then
    Halt(1);
  buffer := GetTransactionInformation(PAnsiChar(AnsiString(ParamStr(1))), '', '2024-01-01',
    '2024-01-31', '00:00:00', '23:59:59', 1);
  bytes := StrLen(buffer);
  answer := TakeAnswer(buffer);
  WriteLn('GetTransactionInformation: ', bytes, ' bytes, ', Length(answer), ' characters');
  if (Length(answer) = 0) or (answer[1] <> '[') then
    Halt(1);
end.
