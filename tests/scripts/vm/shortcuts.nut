// len, append and push called as methods run without a native frame on the
// values they know; the results are those of the library functions, and
// every other receiver gets the library function itself.
local arr = [1, 2, 3], tbl = {a = 1, b = 2}, str = "bytes\xff";
print("len: " + arr.len() + " " + tbl.len() + " " + str.len() + " " + "".len() + "\n");
print("through call: " + arr.len.call(arr) + " " + tbl.len.call(tbl) + " " + str.len.call(str) + "\n");
local r1 = arr.append(4), r2 = arr.push(5);
print("append/push return the array: " + (r1 == arr) + " " + (r2 == arr) + ", len " + arr.len() + "\n");
arr.append(arr);
print("self append: " + (arr[5] == arr) + "\n");
local stored = arr.append;
stored.call(arr, 6);
print("stored append: " + arr.len() + " " + arr.top() + "\n");
// The same natives stored on other receivers.
local holder = {len = [].len, append = [].append};
print("table holding len: " + holder.len() + "\n");
try { holder.append(1); } catch (e) print("table holding append: " + e + "\n");
class WithLen { function len() { return "own len"; } }
print("class method len: " + WithLen().len() + "\n");
try { local l = [].len; print(l.call(5)); } catch (e) print("len on an integer: " + e + "\n");
try { arr.append(); } catch (e) print("append without argument: " + e + "\n");
try { arr.append(1, 2); } catch (e) print("append with two: " + e + "\n");
// A blob has a len of its own.
print("blob len: " + blob(7).len() + "\n");
